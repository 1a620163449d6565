#pragma once
// What an extraction or test run keeps beside its item loop: the links and folder modes it
// sets at the end, the buffered view of the archive and the workers decoding ahead.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Streams.h"

class TQRDecodePool;

struct TQRExtractState {
    // Links are made after every file, so that no entry is ever written through one; folder
    // modes and times are set once their contents are in place.
    struct TPendingLink {
        std::string SourceName;
        std::string Path; // as extracted to
        std::string Target;
        int64_t Time = -1; // seconds since 1970; -1: none
    };
    struct TPendingFolder {
        std::string Path;
        int32_t Mode = -1; // permission bits; -1: none stored
        int64_t Time = -1;
    };
    std::vector<TPendingLink> PendingLinks;
    std::vector<TPendingFolder> PendingFolders;
    // The folder the last entry was written to, made and checked for links then.
    std::string ReadyFolder;
    // While a run goes over a single-file archive: a buffered view of the archive's stream,
    // so that small entries side by side cost no system call each.
    TStream* ReadAhead = nullptr;
    // Workers decoding ahead of the loop (QRExtractParallel.h), and the next item the feeding
    // looks at.
    std::shared_ptr<TQRDecodePool> DecodePool;
    int DecodeFeed = 0;
};
