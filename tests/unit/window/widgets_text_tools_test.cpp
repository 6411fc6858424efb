#include <gtest/gtest.h>

#include "widgets_support.hpp"
#include "window/widgets/fonts.hpp"
#include "window/widgets/text_tools.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

namespace zarnik::widgets::test {
namespace {

TEST(WidgetsTextTools, GraphemeCount) {
  struct Case {
    QString text;
    int count;
  } cases[] = {
      {QString(), 0},
      {QStringLiteral("123456"), 6},
      {QStringLiteral("е\u0301ж"), 2},            // e with a combining accent, then a letter
      {QStringLiteral("😀😀"), 2},                // surrogate pairs
      {QStringLiteral("👍🏽x"), 2},                 // emoji with a skin-tone modifier
  };
  for (const auto& c : cases) EXPECT_EQ(TextTools::graphemeCount(c.text), c.count) << c.text.toStdString();
}

TEST(WidgetsTextTools, Utf8OffsetsMoveForwardToCharacterEnds) {
  struct Case {
    QString text;
    int offset;
    int position;
  } cases[] = {
      {QStringLiteral("abc"), -5, 0},   {QStringLiteral("abc"), 100, 3},
      {QStringLiteral("é"), 1, 1},      {QStringLiteral("é"), 0, 0},
      {QStringLiteral("мир"), 3, 2},    {QStringLiteral("a😀b"), 2, 3},
      {QStringLiteral("a😀b"), 5, 3},   {QStringLiteral("a😀b"), 6, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextTools::positionForUtf8Offset(c.text, c.offset), c.position)
        << c.text.toStdString() << " @" << c.offset;
  EXPECT_EQ(TextTools::utf8OffsetForPosition(QStringLiteral("мир"), 2), 4);
  EXPECT_EQ(TextTools::utf8OffsetForPosition(QStringLiteral("мир"), 9), 6);
  EXPECT_EQ(TextTools::utf8Length(QStringLiteral("a😀")), 5);
}

TEST(WidgetsFonts, RegistersGolosTextWithEveryBundledWeight) {
  app();
  EXPECT_EQ(register_fonts(), QStringLiteral("Golos Text"));
  const QList<int> weights = {400, 450, 600, 650, 750, 900};
  for (int weight : weights) {
    QFont font(QStringLiteral("Golos Text"));
    font.setWeight(static_cast<QFont::Weight>(weight));
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Golos Text")) << weight;
  }
  EXPECT_TRUE(QFontDatabase::writingSystems(QStringLiteral("Golos Text")).contains(QFontDatabase::Cyrillic));
}

}  // namespace
}  // namespace zarnik::widgets::test

#include <QUrl>

#include "window/widgets/rounded_image.hpp"

namespace zarnik::widgets::test {
namespace {

// Only compiled-in images are drawn; a file or network address loads nothing.
TEST(WidgetsRoundedImage, DrawsOnlyCompiledInImages) {
  app();
  struct Case {
    const char* url;
    bool ready;
  } cases[] = {
      {"qrc:/qt/qml/Zarnik/assets/flags/de.svg", true},
      {"qrc:/qt/qml/Zarnik/assets/flags/none.svg", false},
      {"file:///etc/passwd", false},
      {"https://example.com/flag.svg", false},
  };
  for (const auto& c : cases) {
    RoundedImage image;
    image.setSource(QUrl(QString::fromLatin1(c.url)));
    EXPECT_EQ(image.ready(), c.ready) << c.url;
  }
  RoundedImage image;
  image.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zarnik/assets/flags/no.svg")));
  EXPECT_EQ(image.naturalSize(), QSizeF(22, 16));
}

}  // namespace
}  // namespace zarnik::widgets::test
