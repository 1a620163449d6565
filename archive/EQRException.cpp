#include "archive/EQRException.h"

#include <cstdio>

#include "archive/QRConst.h"

std::string TQRFormatArg::Text() const {
    return isText_ ? std::string(text_) : std::to_string(number_);
}

std::string FormatQRMessage(std::string_view pattern, std::initializer_list<TQRFormatArg> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            const char d = pattern[i + 1];
            if (d == '%') {
                out += '%';
                ++i;
                continue;
            }
            if ((d == 's' || d == 'd') && next != args.end()) {
                out += (next++)->Text();
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

namespace {

const char* MessageText(int raiseCode) {
    return QRMessageTable[static_cast<size_t>(EQRException::MessageIndex(raiseCode))];
}

std::string BuildMessage(int raiseCode, std::string text, std::string_view componentName) {
    if (!componentName.empty()) text = std::string(componentName) + ": " + text;
    char code[16];
    std::snprintf(code, sizeof code, "%5d", raiseCode);
    for (char* p = code; *p; ++p)
        if (*p == ' ') *p = '0';
    return text + " - Native error: " + code;
}

} // namespace

int EQRException::MessageIndex(int raiseCode) {
    if (raiseCode < 0 || raiseCode >= static_cast<int>(QRCodeMap.size())) return 0;
    return QRCodeMap[static_cast<size_t>(raiseCode)];
}

EQRException::EQRException(QRCode raiseCode, std::string_view componentName)
    : Exception(
          BuildMessage(NativeCode(raiseCode), MessageText(NativeCode(raiseCode)), componentName)),
      ErrorCode(MessageIndex(NativeCode(raiseCode))), NativeError(NativeCode(raiseCode)) {}

EQRException::EQRException(QRCode raiseCode, std::string_view componentName,
                           std::initializer_list<TQRFormatArg> args)
    : Exception(BuildMessage(NativeCode(raiseCode),
                             FormatQRMessage(MessageText(NativeCode(raiseCode)), args),
                             componentName)),
      ErrorCode(MessageIndex(NativeCode(raiseCode))), NativeError(NativeCode(raiseCode)) {}

void RaiseQRError(QRCode raiseCode, std::string_view componentName) {
    throw EQRException(raiseCode, componentName);
}

void RaiseQRError(QRCode raiseCode, std::string_view componentName,
                  std::initializer_list<TQRFormatArg> args) {
    throw EQRException(raiseCode, componentName, args);
}
