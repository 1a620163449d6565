#pragma once
// What a reader of an open archive sees of its entries: names, sizes, checks, times and which
// entries are selected for the next run over them, read through the component without
// reaching into its directory. A view holds no state of its own: it reads the archive as it is
// at each call, so it may be made before the archive is opened and stays valid across opens.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TQRBaseArchiver;

// An entry a rebuilt directory holds whose data ends with the file before its own end.
struct TQRCutOffEntry {
    std::string Name;
    int64_t Present;  // the entry's data bytes in the file
    int64_t Expected; // its packed size as its header gives it; -1 when unknown (streamed)
};

class TQRArchiveView {
public:
    explicit TQRArchiveView(TQRBaseArchiver& archiver) : archiver_(archiver) {}

    // The entries of the open archive; 0 when none is open. An index out of 0..Count()-1
    // raises EQRException.
    int Count() const;
    // Stored name, UTF-8, '/' separators; valid until the archive closes or changes.
    const std::string& Name(int index) const;
    int64_t UnpackedSize(int index) const;
    int64_t PackedSize(int index) const;
    uint16_t Method(int index) const;
    uint32_t Crc32(int index) const;
    // The modification time as MS-DOS stores it: date in the high half, time in the low.
    uint32_t DosDateTime(int index) const;
    bool Encrypted(int index) const;
    bool IsSymlink(int index) const;

    // Selected for the next ProcessSelectedItems; SelectItems sets it by a mask.
    bool Selected(int index) const;
    void SetSelected(int index, bool selected);

    // The last open rebuilt the directory from local headers (RepairOnOpen), and what of it
    // the file's end cuts off, in file order.
    bool Rebuilt() const;
    std::vector<TQRCutOffEntry> CutOffEntries() const;

private:
    TQRBaseArchiver& archiver_;
};

// The UTF-8 bytes of a Windows-1252 password, which the engine tries when the password's own
// bytes fail; empty when they are the same bytes (plain ASCII) or there is no such form.
std::string QRPasswordUtf8Form(std::string_view cp1252Password);
