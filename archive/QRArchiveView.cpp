/*
 * Reads entry details from whatever archive its component has open at the moment of each call.
 * Every per-entry accessor fetches the item through ItemOf, which raises ItemAtOutOfBounds when
 * there is no directory. Count, Rebuilt and CutOffEntries instead answer 0, false or empty when no
 * archive is open.
 */
#include "archive/QRArchiveView.h"

#include "archive/TQRBaseArchiver.h"
#include "archive/TQRCipher.h"
#include "archive/TQRDirManager.h"

namespace {

TDirItem& ItemOf(TQRBaseArchiver& archiver, int index) {
    TQRDirManager* dir = archiver.DirManager();
    // A closed archive has no entries: any index is out of its bounds.
    if (dir == nullptr) RaiseQRError(QRCode::ItemAtOutOfBounds);
    return dir->Items.ItemAt(index);
}

} // namespace

int TQRArchiveView::Count() const {
    const TQRDirManager* dir = archiver_.DirManager();
    return dir == nullptr ? 0 : dir->Items.Count();
}

const std::string& TQRArchiveView::Name(int index) const {
    return ItemOf(archiver_, index).Name;
}

int64_t TQRArchiveView::UnpackedSize(int index) const {
    return ItemOf(archiver_, index).UnpackedSizeValue();
}

int64_t TQRArchiveView::PackedSize(int index) const {
    return ItemOf(archiver_, index).PackedSizeValue();
}

uint16_t TQRArchiveView::Method(int index) const {
    return ItemOf(archiver_, index).Method;
}

uint32_t TQRArchiveView::Crc32(int index) const {
    return ItemOf(archiver_, index).Crc32;
}

uint32_t TQRArchiveView::DosDateTime(int index) const {
    return ItemOf(archiver_, index).DosDateTime();
}

// Bit 0 of the ZIP general-purpose flags marks an encrypted entry.
bool TQRArchiveView::Encrypted(int index) const {
    return (ItemOf(archiver_, index).Flags & 1) != 0;
}

bool TQRArchiveView::IsSymlink(int index) const {
    return ItemOf(archiver_, index).IsSymlink();
}

// Any nonzero mark counts, kDeletedMark included. SetSelected writes only 1 or 0, replacing any
// other mark.
bool TQRArchiveView::Selected(int index) const {
    return ItemOf(archiver_, index).Selected != 0;
}

void TQRArchiveView::SetSelected(int index, bool selected) {
    ItemOf(archiver_, index).Selected = selected ? 1 : 0;
}

bool TQRArchiveView::Rebuilt() const {
    const TQRDirManager* dir = archiver_.DirManager();
    return dir != nullptr && dir->Rebuilt;
}

std::vector<TQRCutOffEntry> TQRArchiveView::CutOffEntries() const {
    const TQRDirManager* dir = archiver_.DirManager();
    // Returns a copy, so the caller's list stays as it was after the archive closes or reopens.
    return dir != nullptr ? dir->CutOffEntries : std::vector<TQRCutOffEntry>();
}

std::string QRPasswordUtf8Form(std::string_view cp1252Password) {
    return TQRCipher::Utf8FormOf(cp1252Password);
}
