#include <gtest/gtest.h>

#include "widgets_support.hpp"
#include "window/widgets/fonts.hpp"

#include <QFont>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>
#include <string>
#include <vector>

namespace zarnik::widgets::test {
namespace {

struct GlyphFace {
  std::string family;
  std::string face;  // family, style and weight: tells two faces of one family apart
  int missing = 0;            // glyphs drawn as the face's empty box
};

// Lays the text out in the font as the window's text items do and reports each glyph run's face.
std::vector<GlyphFace> runs_of(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(10000);
  layout.endLayout();
  std::vector<GlyphFace> out;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont raw = run.rawFont();
    GlyphFace r{raw.familyName().toStdString(),
                (raw.familyName() + QLatin1Char('/') + raw.styleName() + QLatin1Char('/') +
                 QString::number(raw.weight()))
                    .toStdString()};
    for (quint32 g : run.glyphIndexes())
      if (g == 0) ++r.missing;
    out.push_back(r);
  }
  return out;
}

// A Russian screen mixes Latin names and Cyrillic words; both must come from one face.
TEST(WindowFont, LatinAndCyrillicResolveToOneGolosFaceInEveryWeight) {
  app();
  ASSERT_EQ(install_window_font(), QStringLiteral("Golos Text"));
  const QFont window_font = QGuiApplication::font();
  EXPECT_EQ(window_font.family(), QStringLiteral("Golos Text"));
  EXPECT_EQ(window_font.pixelSize(), 15);
  EXPECT_EQ(QFontInfo(window_font).family(), QStringLiteral("Golos Text"));

  const QString texts[] = {QStringLiteral("Frankfurt"), QStringLiteral("Автоматически"),
                           QStringLiteral("Frankfurt · Автоматически"), QStringLiteral("Subscription Подписка 0:12:34")};
  const int weights[] = {400, 450, 500, 550, 600, 650, 700, 800, 900};
  for (int weight : weights) {
    QFont font = window_font;
    font.setWeight(static_cast<QFont::Weight>(weight));
    for (const QString& text : texts) {
      const std::vector<GlyphFace> runs = runs_of(text, font);
      ASSERT_FALSE(runs.empty()) << weight;
      for (const GlyphFace& r : runs) {
        EXPECT_EQ(r.family, "Golos Text") << weight << " " << text.toStdString();
        EXPECT_EQ(r.missing, 0) << weight << " " << text.toStdString();
        EXPECT_EQ(r.face, runs.front().face) << weight << " " << text.toStdString();
      }
    }
  }
}

TEST(WindowFont, EveryRegisteredFaceCoversBothScripts) {
  app();
  ASSERT_EQ(register_fonts(), QStringLiteral("Golos Text"));
  const int weights[] = {400, 500, 600, 700, 800, 900};
  for (int weight : weights) {
    QFont font(QStringLiteral("Golos Text"));
    font.setWeight(static_cast<QFont::Weight>(weight));
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid()) << weight;
    EXPECT_EQ(raw.familyName(), QStringLiteral("Golos Text")) << weight;
    EXPECT_EQ(raw.weight(), weight);
    for (QChar c : QStringLiteral("AzЖяЁё№șÜ€"))
      EXPECT_TRUE(raw.supportsCharacter(c)) << weight << " U+" << std::hex << static_cast<unsigned>(c.unicode());
  }
}

}  // namespace
}  // namespace zarnik::widgets::test
