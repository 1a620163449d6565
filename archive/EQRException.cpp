/*
 * Builds the archive engine's exceptions from a raise code and a list of arguments. The raise code
 * goes through QRCodeMap to a message index, which picks both the pattern in QRMessageTable and
 * the matching row of kMessageParts. The same arguments fill the pattern's "%s" and "%d"
 * directives in order and the row's "{n}" placeholders by position. The formatted text, with the
 * component name in front and the five-digit raise code after it, becomes the exception's message,
 * and the expanded row becomes its parts. A raise code outside the map falls back to message index
 * 0 at every step.
 */
#include "archive/EQRException.h"

#include <cstdio>
#include <iterator>
#include <utility>

#include "archive/QRConst.h"

// A text argument is copied whole and a number is written in plain decimal, so -7 gives "-7". A
// text argument stays text even under "%d".
std::string TQRFormatArg::Text() const {
    return isText_ ? std::string(text_) : std::to_string(number_);
}

std::string FormatQRMessage(std::string_view pattern, std::initializer_list<TQRFormatArg> args) {
    std::string out;
    auto next = args.begin();
    // Directives are matched left to right, and the letter after '%' does not pick the argument's
    // kind: arguments are used strictly in order. For example, "%s of %d%%" with {"a.zip", 3}
    // gives "a.zip of 3%".
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A '%' in the last position has no letter after it and is copied as it is.
        if (c == '%' && i + 1 < pattern.size()) {
            const char d = pattern[i + 1];
            if (d == '%') {
                out += '%';
                ++i;
                continue;
            }
            // Once the arguments run out, the '%' is copied here and the 's' or 'd' on the next
            // pass, so "%s" stays in the text. Any other letter after '%' is copied the same way.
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

// A raise code outside QRCodeMap gets pattern row 0.
const char* MessageText(int raiseCode) {
    return QRMessageTable[static_cast<size_t>(EQRException::MessageIndex(raiseCode))];
}

// How a message text breaks into parts: which argument names the file and which the entry
// (-1: none), and the cause in a user's words, "{n}" standing for argument n.
struct TMessageParts {
    int File;
    int Entry;
    const char* Cause;
};

// Row i: the parts of QRMessageTable[i].
constexpr TMessageParts kMessageParts[] = {
    {-1, -1, "unknown error"},
    {-1, -1, "index out of bounds"},
    {-1, -1, "the compression mode must be 0 to 9"},
    {-1, -1, "internal error: a stream is missing"},
    {-1, -1, "size or checksum does not match, or the compression format is not supported"},
    {-1, -1, "no file name given"},
    {0, -1, "not found"},
    {-1, -1, "the archive is not open"},
    {-1, -1, "no self-extractor stub is set"},
    {0, -1, "cannot create the file"},
    {0, -1, "cannot create the folder"},
    {-1, -1, "internal error: no update was started"},
    {0, -1, "cannot open the file"},
    {-1, -1, "an update is still in progress"},
    {0, -1, "cannot delete the file"},
    {-1, -1, "an archive held in memory can only be created"},
    {-1, -1, "the archive is open read-only"},
    {-1, -1, "the size changed while it was read ({0} bytes expected, {1} read)"},
    {-1, -1, "not a ZIP archive"},
    {0, -1, "cannot create the file: another program may have it locked"},
    {-1, -1, "the archive is open: close it first"},
    {-1, -1, "no folder name given"},
    {-1, -1, "the Zip64 end of central directory record is missing"},
    {0, -1, "too large without Zip64, which is not enabled"},
    {-1, -1, "cannot open the archive: a volume was cancelled or is not valid"},
    {-1, -1, "a write fell short"},
    {-1, -1, "the volume size is too small for the self-extractor stub"},
    {-1, -1, "the archive is damaged"},
    {-1, -1, "a self-extractor cannot be made from a split or spanned archive"},
    {-1, -1, "the archive already has a self-extractor stub"},
    {-1, -1, "a multi-volume archive cannot be held in memory"},
    {-1, -1, "a multi-volume archive cannot be changed once it is made"},
    {-1, -1, "Deflate64 compression is not supported"},
    {-1, -1, "the self-extractor could not be written"},
    {-1, -1, "internal error: the name index disagrees with the entries"},
    {0, -1, "cannot delete the folder"},
    {0, -1, "the name is too long"},
    {-1, -1, "a multi-volume archive takes one update only"},
    {0, -1, "not a ZIP archive: no end of central directory record"},
    {0, -1, "central directory damaged at offset {1}"},
    {0, 1, "overlaps {2}"},
    {0, 1, "lies beyond the end of the archive"},
    {1, -1, "{0}"},
    {-1, 0, "uses {1} (method {2}), which is not supported"},
    {0, -1, "cannot create the file: {1}"},
    {-1, 0, "a folder entry that holds data"},
    {1, -1, "no entry matches \"{0}\""},
    {0, -1, "{1}"},
    {-1, 0, "has no local header at offset {1}"},
};
// Keeps this table the same length as QRMessageTable, so a message added without its row fails to
// compile. The check counts rows only and does not check which row matches which text.
static_assert(std::size(kMessageParts) == QRMessageTable.size());

// Returns empty when n is -1 (no such part in the row) or past the last argument given. A raise
// site that passes fewer arguments therefore gets empty parts.
std::string Arg(std::initializer_list<TQRFormatArg> args, int n) {
    if (n < 0 || static_cast<size_t>(n) >= args.size()) return {};
    return args.begin()[n].Text();
}

TErrorParts PartsOf(int raiseCode, std::initializer_list<TQRFormatArg> args) {
    const TMessageParts& row =
        kMessageParts[static_cast<size_t>(EQRException::MessageIndex(raiseCode))];
    TErrorParts parts;
    const std::string_view cause = row.Cause;
    // A placeholder is only a '{', one character and a '}', and that character is read as a single
    // digit, so only arguments 0 to 9 can be named. With row {0, 1, "overlaps {2}"} and arguments
    // {"a.zip", "x.txt", "y.txt"}, Cause becomes "overlaps y.txt", File "a.zip" and Entry "x.txt".
    // "{12}" or a lone '{' is copied literally.
    for (size_t i = 0; i < cause.size(); ++i) {
        const size_t close = cause.find('}', i);
        if (cause[i] == '{' && close == i + 2) {
            parts.Cause += Arg(args, cause[i + 1] - '0');
            i = close;
        } else {
            parts.Cause += cause[i];
        }
    }
    parts.File = Arg(args, row.File);
    parts.Entry = Arg(args, row.Entry);
    return parts;
}

// Pads to width five with spaces, then turns each space into '0': 63 gives "   63" and then
// "00063". A code with more than five digits is written whole, not cut, and the 16-byte buffer
// holds any int.
std::string FiveDigits(int raiseCode) {
    char code[16];
    std::snprintf(code, sizeof code, "%5d", raiseCode);
    for (char* p = code; *p; ++p)
        if (*p == ' ') *p = '0';
    return code;
}

// For component "Arc", text "not a ZIP archive" and raise code 12, the result is "Arc: not a ZIP
// archive - Native error: 00012". With no component name, the "Arc: " part is left out.
std::string BuildMessage(int raiseCode, std::string text, std::string_view componentName) {
    if (!componentName.empty()) text = std::string(componentName) + ": " + text;
    return text + " - Native error: " + FiveDigits(raiseCode);
}

// Pairs each raise code with its spelling in QRCode. A code left out of this table reads as
// "Unknown" in QRCodeName and so in CodeText.
constexpr std::pair<QRCode, const char*> kCodeNames[] = {
    {QRCode::Unknown, "Unknown"},
    {QRCode::SetItemOutOfBounds, "SetItemOutOfBounds"},
    {QRCode::GetItemOutOfBounds, "GetItemOutOfBounds"},
    {QRCode::ItemAtOutOfBounds, "ItemAtOutOfBounds"},
    {QRCode::DeleteItemOutOfBounds, "DeleteItemOutOfBounds"},
    {QRCode::InvalidCompressionMode, "InvalidCompressionMode"},
    {QRCode::NoCommitStream, "NoCommitStream"},
    {QRCode::FormerItemMissing, "FormerItemMissing"},
    {QRCode::BadSizeOrChecksum, "BadSizeOrChecksum"},
    {QRCode::BlankFileName, "BlankFileName"},
    {QRCode::BlankNameForCreate, "BlankNameForCreate"},
    {QRCode::MaskNotFound, "MaskNotFound"},
    {QRCode::ArchiveNotFound, "ArchiveNotFound"},
    {QRCode::ArchiveNotOpen, "ArchiveNotOpen"},
    {QRCode::NotOpenForUpdate, "NotOpenForUpdate"},
    {QRCode::FolderNotFound, "FolderNotFound"},
    {QRCode::ExtractIndexOutOfBounds, "ExtractIndexOutOfBounds"},
    {QRCode::NoSfxStub, "NoSfxStub"},
    {QRCode::SfxStubNotFound, "SfxStubNotFound"},
    {QRCode::DestinationIsFolder, "DestinationIsFolder"},
    {QRCode::CannotCreateFolder, "CannotCreateFolder"},
    {QRCode::DeleteIndexOutOfBounds, "DeleteIndexOutOfBounds"},
    {QRCode::DeleteWithoutUpdate, "DeleteWithoutUpdate"},
    {QRCode::UpdateIndexOutOfBounds, "UpdateIndexOutOfBounds"},
    {QRCode::ReplaceWithoutUpdate, "ReplaceWithoutUpdate"},
    {QRCode::UpdateNotEnded, "UpdateNotEnded"},
    {QRCode::CannotDeleteSource, "CannotDeleteSource"},
    {QRCode::InMemoryCreateOnly, "InMemoryCreateOnly"},
    {QRCode::BlankNameForMemory, "BlankNameForMemory"},
    {QRCode::NamesNotFound, "NamesNotFound"},
    {QRCode::RenameSourceNotFound, "RenameSourceNotFound"},
    {QRCode::ReadOnlyMode, "ReadOnlyMode"},
    {QRCode::CannotOpenSource, "CannotOpenSource"},
    {QRCode::SourceSizeChanged, "SourceSizeChanged"},
    {QRCode::NotAnArchive, "NotAnArchive"},
    {QRCode::OutputLocked, "OutputLocked"},
    {QRCode::ArchiveIsOpen, "ArchiveIsOpen"},
    {QRCode::CannotCreatePath, "CannotCreatePath"},
    {QRCode::NoZip64EndRecord, "NoZip64EndRecord"},
    {QRCode::Zip64NotEnabled, "Zip64NotEnabled"},
    {QRCode::MultiVolumeDamaged, "MultiVolumeDamaged"},
    {QRCode::VolumeCancelled, "VolumeCancelled"},
    {QRCode::ShortWrite, "ShortWrite"},
    {QRCode::StubTooLarge, "StubTooLarge"},
    {QRCode::OpenAborted, "OpenAborted"},
    {QRCode::SfxOnVolumeSet, "SfxOnVolumeSet"},
    {QRCode::AlreadyHasSfx, "AlreadyHasSfx"},
    {QRCode::VolumesOnCustomStream, "VolumesOnCustomStream"},
    {QRCode::VolumeSetModified, "VolumeSetModified"},
    {QRCode::SfxArchiveNotFound, "SfxArchiveNotFound"},
    {QRCode::MakeSfxFailed, "MakeSfxFailed"},
    {QRCode::SizesExceedFile, "SizesExceedFile"},
    {QRCode::CannotDeleteFolder, "CannotDeleteFolder"},
    {QRCode::NameTooLong, "NameTooLong"},
    {QRCode::VolumeSetTransaction, "VolumeSetTransaction"},
    {QRCode::NotZip, "NotZip"},
    {QRCode::DirectoryDamaged, "DirectoryDamaged"},
    {QRCode::Overlap, "Overlap"},
    {QRCode::BeyondEnd, "BeyondEnd"},
    {QRCode::WriteFailed, "WriteFailed"},
    {QRCode::UnsupportedMethod, "UnsupportedMethod"},
    {QRCode::CannotCreateOutput, "CannotCreateOutput"},
    {QRCode::FolderHoldsData, "FolderHoldsData"},
    {QRCode::ArchiveDamaged, "ArchiveDamaged"},
    {QRCode::NoLocalHeader, "NoLocalHeader"},
};

} // namespace

const char* QRCodeName(QRCode code) {
    for (const auto& [known, name] : kCodeNames)
        if (known == code) return name;
    return "Unknown";
}

int EQRException::MessageIndex(int raiseCode) {
    // Codes below zero or past the end of QRCodeMap give 0, and MessageText and PartsOf both use
    // that as their row.
    if (raiseCode < 0 || raiseCode >= static_cast<int>(QRCodeMap.size())) return 0;
    return QRCodeMap[static_cast<size_t>(raiseCode)];
}

// Passes no arguments, so any "%s" in the pattern stays as written and every "{n}" part comes out
// empty.
EQRException::EQRException(QRCode raiseCode, std::string_view componentName)
    : EQRException(raiseCode, componentName, {}) {}

// The raise code passed through NativeCode feeds four things: the formatted text, the parts,
// ErrorCode (the message index) and NativeError (the raise code itself). One args list serves both
// the pattern's '%' directives and the row's "{n}" indices, so its positions must suit both.
EQRException::EQRException(QRCode raiseCode, std::string_view componentName,
                           std::initializer_list<TQRFormatArg> args)
    : Exception(BuildMessage(NativeCode(raiseCode),
                             FormatQRMessage(MessageText(NativeCode(raiseCode)), args),
                             componentName),
                PartsOf(NativeCode(raiseCode), args)),
      ErrorCode(MessageIndex(NativeCode(raiseCode))), NativeError(NativeCode(raiseCode)),
      component_(componentName) {}

// Goes through Code(), which casts NativeError back to QRCode, so a number that no pair in
// kCodeNames names still prints as "Unknown" with its digits.
std::string EQRException::CodeText() const {
    return std::string(QRCodeName(Code())) + ", " + FiveDigits(NativeError);
}

void RaiseQRError(QRCode raiseCode, std::string_view componentName) {
    throw EQRException(raiseCode, componentName);
}

void RaiseQRError(QRCode raiseCode, std::string_view componentName,
                  std::initializer_list<TQRFormatArg> args) {
    throw EQRException(raiseCode, componentName, args);
}
