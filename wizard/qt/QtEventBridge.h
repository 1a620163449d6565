#pragma once
// Keeps the Qt windows alive while the socket layer waits: each turn of the layer also
// processes Qt's pending events, and the layer's waits happen in Qt's own wait.
#include "platform/EventLayer.h"

class TQtEventBridge : public TEventBridge {
public:
    // Installs itself for the layer; the destructor removes it again.
    TQtEventBridge();
    ~TQtEventBridge() override;
    TQtEventBridge(const TQtEventBridge&) = delete;
    TQtEventBridge& operator=(const TQtEventBridge&) = delete;

    void ProcessPendingEvents() override;
    void Wait(const std::vector<pollfd>& fds, int timeoutMs) override;
};
