#include "archive/TQuarrier.h"

#include "archive/QRRecords.h"

TQuarrier::TQuarrier() {
    StandardSignatures = true;
    Zip64Mode = 0;
    // The base constructor ran its own version of this before ours existed.
    UpdateNewItemMethod();
}

TQuarrier::~TQuarrier() = default;

void TQuarrier::UpdateNewItemMethod() {
    NewItemMethod = CompressionMode() != 0 ? methodDeflate : methodStored;
}
