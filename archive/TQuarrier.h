#pragma once
// The archive component placed on forms: the base archiver with the standard ZIP signatures,
// no Zip64 by default, and deflate for new items whenever compression is on.
#include "archive/TQRBaseArchiver.h"

class TQuarrier : public TQRBaseArchiver {
public:
    TQuarrier();
    ~TQuarrier() override;

    void UpdateNewItemMethod() override;
};
