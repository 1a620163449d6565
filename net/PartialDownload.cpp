/*
 * Keeps a download's bytes in TARGET.part and decides from the final reply's status and
 * Content-Range whether the kept bytes stay, go or already make the whole file. The constructor
 * takes the size of an existing part as the resume offset. The first Write of a 200 or 206 body
 * calls Decide, which opens the part and cuts it to the kept length. Finish decides too when no
 * body came, then syncs, closes and renames the part to TARGET. ResumeDecision and HeaderField are
 * free functions, so the decision can be checked without files.
 */
#include "net/PartialDownload.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "net/HttpParse.h"
#include "platform/Exception.h"
#include "platform/FileHandles.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

// At most 18 digits keep the value below 10^18, so int64_t cannot overflow; an empty text, a sign
// or a blank fails, and value may already be changed then.
bool ParseDigits(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// "bytes FIRST-LAST/TOTAL" or "bytes */TOTAL"; a missing or "*" part is -1.
bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total) {
    first = last = total = -1;
    // The prefix matches in this case only, with exactly one blank.
    if (value.size() < 6 || value.compare(0, 6, "bytes ") != 0) return false;
    const std::string rest = value.substr(6);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    const std::string range = rest.substr(0, slash);
    const std::string size = rest.substr(slash + 1);
    if (size != "*" && !ParseDigits(size, total)) return false;
    if (range == "*") return true;
    const size_t dash = range.find('-');
    return dash != std::string::npos && ParseDigits(range.substr(0, dash), first) &&
           ParseDigits(range.substr(dash + 1), last) && first <= last;
}

// errno is read when this is called, so it must come right after the failing call.
std::string ErrnoText() {
    return std::strerror(errno);
}

} // namespace

std::string HeaderField(const std::string& header, const std::string& name) {
    // The first line is skipped as the status line; a header without any LF gives an empty result.
    size_t at = header.find('\n'); // past the status line
    while (at != std::string::npos && at + 1 < header.size()) {
        const size_t begin = at + 1;
        at = header.find('\n', begin);
        const std::string line =
            header.substr(begin, (at == std::string::npos ? header.size() : at) - begin);
        const size_t colon = line.find(':');
        // The colon must sit right after the name: "Content-Range:" matches, "Content-Range :"
        // does not.
        if (colon != name.size()) continue;
        if (AsciiLower(line.substr(0, colon)) != AsciiLower(name)) continue;
        // The line still ends in the CR of its CRLF.
        return std::string(Trim(std::string_view(line).substr(colon + 1), " \t\r"));
    }
    return {};
}

TResumeAction ResumeDecision(int64_t offset, int status, const std::string& contentRange,
                             std::string& why) {
    int64_t first, last, total;
    const bool range = ParseContentRange(contentRange, first, last, total);
    switch (status) {
    // A 200 replaces the kept bytes whatever the offset.
    case HttpOk:
        return TResumeAction::Restart;
    case HttpPartialContent:
        // An offset of 0 means no Range was asked for, so a 206 cannot continue anything.
        if (offset == 0) {
            why = "Partial content (HTTP 206) that was not asked for";
        } else if (!range || first < 0) {
            why = "Invalid Content-Range \"" + contentRange + "\" in a resumed download";
        } else if (first != offset) {
            why = "The server resumed at byte " + std::to_string(first) + " instead of " +
                  std::to_string(offset);
        } else if (total >= 0 && last + 1 != total) {
            why = "The server sent bytes " + std::to_string(first) + " to " + std::to_string(last) +
                  " of " + std::to_string(total) + ", not the rest";
        } else {
            return TResumeAction::Append;
        }
        return TResumeAction::Refuse;
    case HttpRangeNotSatisfiable:
        if (offset > 0 && range && first < 0 && total == offset) return TResumeAction::Complete;
        why = "The server cannot resume at byte " + std::to_string(offset) +
              (range && total >= 0 ? " of a file of " + std::to_string(total) + " bytes"
                                   : " (HTTP 416)");
        return TResumeAction::Refuse;
    default:
        why = "HTTP " + std::to_string(status) + " is no answer to a download";
        return TResumeAction::Refuse;
    }
}

TPartialDownload::TPartialDownload(std::string target)
    : target_(std::move(target)), part_(target_ + ".part") {
    // A negative size with errno ENOENT means no part exists yet, so the offset stays 0.
    if (const int64_t size = FileSizeOf(part_); size >= 0) {
        if (!FileExists(part_)) throw Exception("\"" + part_ + "\" is not a regular file");
        offset_ = size;
    } else if (errno != ENOENT) {
        throw Exception("Cannot read file \"" + part_ + "\". " + ErrnoText());
    }
}

TPartialDownload::~TPartialDownload() {
    if (fd_ >= 0) CloseFileHandle(fd_);
}

void TPartialDownload::Decide(int status, const std::string& header) {
    // Write calls this for every piece and Finish once more; only the first decision counts. A
    // refusal raises before decided_ is set, so a later call decides again and raises again.
    if (decided_) return;
    std::string why;
    action_ = ResumeDecision(offset_, status, HeaderField(header, "Content-Range"), why);
    if (action_ == TResumeAction::Refuse) throw Exception(why);
    decided_ = true;
    // Complete opens nothing; Finish opens the part itself.
    if (action_ == TResumeAction::Complete) return;
    fd_ = OpenFileHandle(part_, ohWrite | ohCreate);
    if (fd_ < 0) throw Exception("Cannot create file \"" + part_ + "\". " + ErrnoText());
    // A restart drops the kept bytes; an append starts exactly where they end.
    const int64_t keep = action_ == TResumeAction::Append ? offset_ : 0;
    // Cutting the part to keep and seeking there makes a restart start from an empty file and an
    // append start right after the kept bytes.
    if (!TruncateFileHandle(fd_, keep) || SeekFileHandle(fd_, keep, soBeginning) != keep)
        throw Exception("Cannot write file \"" + part_ + "\". " + ErrnoText());
}

void TPartialDownload::Write(int status, const std::string& header, const char* data, size_t n) {
    // Bodies of other replies, such as a redirect page, are dropped without deciding, so they
    // cannot replace the part.
    if (status != HttpOk && status != HttpPartialContent) return; // a redirect's or an error's page
    Decide(status, header);
    if (!WriteFileHandle(fd_, data, n))
        throw Exception("Cannot write file \"" + part_ + "\". " + ErrnoText());
}

void TPartialDownload::Finish(int status, const std::string& header) {
    // Once bytes were written, a final reply outside 200, 206 and 416 raises rather than renaming.
    if (decided_ && status != HttpOk && status != HttpPartialContent &&
        status != HttpRangeNotSatisfiable)
        throw Exception("HTTP " + std::to_string(status) + " is no answer to a download");
    // With no body written (an empty body or a 416), the decision is made here; a refusal raises
    // and the part stays.
    Decide(status, header);
    if (fd_ < 0) { // complete already: the part is the file
        fd_ = OpenFileHandle(part_, ohWrite);
        if (fd_ < 0) throw Exception("Cannot open file \"" + part_ + "\". " + ErrnoText());
    }
    // The sync comes before the rename so the bytes are on disk before TARGET appears;
    // std::exchange sets fd_ to -1 first, so the destructor never closes the handle a second time.
    if (!SyncFileHandle(fd_) || !CloseFileHandle(std::exchange(fd_, -1)))
        throw Exception("Cannot write file \"" + part_ + "\". " + ErrnoText());
    if (!RenameFile(part_, target_))
        throw Exception("Cannot create file \"" + target_ + "\". " + ErrnoText());
}
