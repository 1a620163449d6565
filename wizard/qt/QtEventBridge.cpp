#include "wizard/qt/QtEventBridge.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

TQtEventBridge::TQtEventBridge() {
    SetEventBridge(this);
}

TQtEventBridge::~TQtEventBridge() {
    SetEventBridge(nullptr);
}

void TQtEventBridge::ProcessPendingEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TQtEventBridge::Wait(const std::vector<pollfd>& fds, int timeoutMs) {
    if (!QCoreApplication::instance()) {
        std::vector<pollfd> copy = fds;
        poll(copy.data(), copy.size(), timeoutMs);
        return;
    }
    // The notifiers and the timer only have to end Qt's wait; the layer finds out itself
    // what is ready. A socket watched for its end alone is left out: Qt can only watch it
    // for reading, which unread data would report again and again.
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    auto watch = [&](int fd, QSocketNotifier::Type type) {
        auto n = std::make_unique<QSocketNotifier>(fd, type);
        QSocketNotifier* raw = n.get();
        QObject::connect(raw, &QSocketNotifier::activated, raw, [raw] { raw->setEnabled(false); });
        notifiers.push_back(std::move(n));
    };
    for (const pollfd& p : fds) {
        if (p.events & POLLIN) watch(p.fd, QSocketNotifier::Read);
        if (p.events & POLLOUT) watch(p.fd, QSocketNotifier::Write);
    }
    QTimer timer;
    timer.setSingleShot(true);
    if (timeoutMs >= 0) timer.start(timeoutMs);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
