#pragma once
// The archive engine's own failure: a raise code naming the raising site, mapped to one of
// the fixed message texts. It keeps its parts (code, component, cause, file, entry); the
// message composed from them reads
//   [<component name>: ]<text> - Native error: <raise code in five digits>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "archive/QRCode.h"
#include "platform/Exception.h"

// One argument of a message pattern: a text for "%s" or an integer for "%d".
class TQRFormatArg {
public:
    TQRFormatArg(std::string_view text) : text_(text), isText_(true) {}
    TQRFormatArg(const char* text) : text_(text), isText_(true) {}
    TQRFormatArg(const std::string& text) : text_(text), isText_(true) {}
    template <std::integral T> TQRFormatArg(T number) : number_(static_cast<int64_t>(number)) {}

    // The argument as it appears in the message, whatever the pattern asked for.
    std::string Text() const;

private:
    std::string_view text_;
    int64_t number_ = 0;
    bool isText_ = false;
};

class EQRException : public Exception {
public:
    // componentName: the Name of the archive component raising the error; empty for none.
    explicit EQRException(QRCode raiseCode, std::string_view componentName = {});
    EQRException(QRCode raiseCode, std::string_view componentName,
                 std::initializer_list<TQRFormatArg> args);

    int32_t ErrorCode = 0;   // index of the message text
    int32_t NativeError = 0; // the raise code

    QRCode Code() const { return static_cast<QRCode>(NativeError); }
    // The Name of the component that raised it; empty for none.
    const std::string& Component() const { return component_; }
    // "NotZip, 00063": the raise code's name and number.
    std::string CodeText() const override;

    // Message index of a raise code; 0 ("Unknown error") for a code outside the map.
    static int MessageIndex(int raiseCode);

private:
    std::string component_;
};

// The raise code's name as it is spelled in QRCode ("NotZip"); "Unknown" for a number that
// names no code.
const char* QRCodeName(QRCode code);

// Fills "%s" and "%d" from args in order; "%%" is a percent sign. A pattern asking for more
// arguments than given keeps the rest of its directives as they stand.
std::string FormatQRMessage(std::string_view pattern, std::initializer_list<TQRFormatArg> args);

// Raise sites: RaiseQRError(QRCode::ArchiveNotOpen, Name) or
// RaiseQRError(QRCode::DestinationIsFolder, Name, {fileName}).
[[noreturn]] void RaiseQRError(QRCode raiseCode, std::string_view componentName = {});
[[noreturn]] void RaiseQRError(QRCode raiseCode, std::string_view componentName,
                               std::initializer_list<TQRFormatArg> args);
