#pragma once
// A download into FILE that survives a broken transfer: the bytes go to FILE.part, a later
// run asks for the rest (TPXHTTP::RangeStart = Offset()), and FILE appears, through an
// fsync and a rename, only once it is complete. Use with TPXHTTP's OnBodyData:
//   TPartialDownload d(file);  http.RangeStart = d.Offset();
//   http.OnBodyData = [&](auto* p, size_t n) { d.Write(http.ReplyCode, http.Header, p, n); };
//   http.Get(url);  d.Finish(http.ReplyCode, http.Header);   // raises unless FILE is whole
// A failure at any point keeps FILE.part for the next try; FILE itself is never touched.
#include <cstdint>
#include <string>

// What the final reply means for the bytes already kept.
enum class TResumeAction {
    Restart,  // 200: the whole body follows; the kept bytes go
    Append,   // 206 starting where the kept bytes end
    Complete, // 416 for a range that starts at the end: the kept bytes are the whole file
    Refuse,   // anything else: nothing is written, the kept bytes stay
};
// offset: bytes kept (and asked from); contentRange: the reply's Content-Range value.
// why: for Refuse, the reason in a user's words.
TResumeAction ResumeDecision(int64_t offset, int status, const std::string& contentRange,
                             std::string& why);

// The value of the first header line called name (any case) in a header block, without the
// surrounding blanks; empty when there is none.
std::string HeaderField(const std::string& header, const std::string& name);

class TPartialDownload {
public:
    explicit TPartialDownload(std::string target);
    ~TPartialDownload();
    TPartialDownload(const TPartialDownload&) = delete;
    TPartialDownload& operator=(const TPartialDownload&) = delete;

    const std::string& PartName() const { return part_; }
    // Bytes kept from an earlier try.
    int64_t Offset() const { return offset_; }

    // A piece of a reply's body. Only a 200 or 206 body is kept; the first piece decides
    // by ResumeDecision and raises Exception when the reply does not continue the file.
    void Write(int status, const std::string& header, const char* data, size_t n);
    // After the transfer ended well: makes FILE from the part, or raises Exception (the part
    // stays) when the final reply does not make it complete.
    void Finish(int status, const std::string& header);

private:
    void Decide(int status, const std::string& header);
    std::string target_;
    std::string part_;
    int64_t offset_ = 0;
    int fd_ = -1;
    bool decided_ = false;
    TResumeAction action_ = TResumeAction::Refuse;
};
