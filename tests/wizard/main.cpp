// The wizard's tests run inside one QApplication, on Qt's offscreen platform unless another
// is asked for.
#include <QApplication>
#include <gtest/gtest.h>

#include "wizard/qt/Application.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
