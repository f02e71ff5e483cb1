#include "device/HidBackend.h"

#include <QTemporaryFile>
#include <gtest/gtest.h>

namespace {

// This machine may have no HID devices at all: what can be checked is that
// the backend copes, and that it refuses what is not a hidraw node.
TEST(PlatformHidBackend, RefusesWhatIsNotAHidInterface)
{
    auto backend = createPlatformHidBackend();
    ASSERT_TRUE(backend);
    for (const HidInterfaceInfo &info : backend->enumerate(0, 0))
        EXPECT_FALSE(info.path.empty());
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    EXPECT_FALSE(backend->open(file.fileName().toStdString()));
    EXPECT_FALSE(backend->open("/nonexistent/hidraw0"));
}

} // namespace
