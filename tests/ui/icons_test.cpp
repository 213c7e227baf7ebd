// The bundled icons: each drawing is in the resource and renders, a theme
// without the icon falls back to it, and the application icon is the file
// that packaging installs.
#include "ui/iconsU.h"
#include "ui/mainactions.h"

#include "tests/support/testenv.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <gtest/gtest.h>

namespace bm {
namespace {

TEST(Icons, EveryBundledDrawingRenders)
{
    ThemeIcon("edit-delete"); // registers the resource
    ASSERT_GE(BundledIconNames().size(), 10u);
    for (const std::string& name : BundledIconNames()) {
        const QString path = QString::fromStdString(":/icons/" + name + ".svg");
        ASSERT_TRUE(QFile::exists(path)) << name;
        QImageReader reader(path);
        reader.setScaledSize(QSize(32, 32));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << name << ": " << reader.errorString().toStdString();
        // Something is drawn: not every pixel is transparent.
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << name;
    }
}

// A desktop without an icon theme still shows every command's picture.
TEST(Icons, EveryCommandsIconHasABundledDrawing)
{
    const auto& bundled = BundledIconNames();
    for (int i = 0; i < static_cast<int>(TCommand::Count); ++i) {
        const TCommandInfo& info = CommandInfo(static_cast<TCommand>(i));
        if (!*info.Icon)
            continue;
        EXPECT_NE(std::find(bundled.begin(), bundled.end(), info.Icon), bundled.end()) << info.Name << ": " << info.Icon;
    }
}

TEST(Icons, AThemeWithoutTheIconFallsBackToTheBundledDrawing)
{
    const QIcon icon = ThemeIcon("brixmoor-no-such-theme-icon", "edit-find");
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(16, 16).isNull());
    EXPECT_TRUE(ThemeIcon("brixmoor-no-such-theme-icon", "no-such-drawing").isNull());
    EXPECT_FALSE(ThemeIcon("list-add").isNull());
}

TEST(Icons, TheApplicationIconIsTheInstalledFile)
{
    EXPECT_FALSE(AppIcon().isNull());
    EXPECT_FALSE(AppIcon().pixmap(48, 48).isNull());
    QFile bundled(":/icons/brixmoor.svg");
    ASSERT_TRUE(bundled.open(QIODevice::ReadOnly));
    const std::string source = test::ReadFileBytes(std::filesystem::path(BRIXMOOR_SOURCE_DIR) / "ui/icons/brixmoor.svg");
    EXPECT_EQ(bundled.readAll().toStdString(), source);
}

} // namespace
} // namespace bm
