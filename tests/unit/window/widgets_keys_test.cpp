// Control shortcuts of the text widgets on Latin and Cyrillic layouts, with real key events.
#include <gtest/gtest.h>

#include <QQmlProperty>

#include "widgets_support.hpp"
#include "window/widgets/text_tools.hpp"

namespace zarnik::widgets::test {
namespace {

struct Shortcut {
  const char* name;
  int key;
  QString text;
};

// The key code and text the keys produce with Control on each layout. Some platforms report
// the Latin key code for Cyrillic letters while Control is held, others the letter itself.
const Shortcut kSelectAll[] = {
    {"latin", Qt::Key_A, QStringLiteral("a")},
    {"latin_upper", Qt::Key_A, QStringLiteral("A")},
    {"cyrillic", 0x0424, QStringLiteral("ф")},
    {"cyrillic_upper", 0x0424, QStringLiteral("Ф")},
    {"cyrillic_text_only", 0, QStringLiteral("ф")},
};
const Shortcut kCopy[] = {
    {"latin", Qt::Key_C, QStringLiteral("c")},
    {"cyrillic", 0x0421, QStringLiteral("с")},
    {"cyrillic_upper", 0x0421, QStringLiteral("С")},
};
const Shortcut kPaste[] = {
    {"latin", Qt::Key_V, QStringLiteral("v")},
    {"cyrillic", 0x041C, QStringLiteral("м")},
    {"cyrillic_upper", 0x041C, QStringLiteral("М")},
};

QQuickItem* input_of(QQuickItem* root) {
  return qvariant_cast<QQuickItem*>(root->property("input"));
}

TEST(WidgetsKeys, SelectAllOnEveryLayout) {
  const char* widgets[] = {
      "import Zarnik\nTextField { width: 300; height: 50; text: \"абв def\" }",
      "import Zarnik\nChatComposer { width: 300; height: 50; text: \"абв def\" }",
      "import Zarnik\nSelectableText { maxWidth: 300; text: \"абв def\" }",
  };
  for (const char* qml : widgets) {
    for (const auto& s : kSelectAll) {
      Loaded w = load(qml);
      ASSERT_TRUE(w.item) << w.error.toStdString();
      QQuickItem* input = input_of(w.item);
      ASSERT_TRUE(input);
      input->forceActiveFocus();
      input->setProperty("cursorPosition", 1);
      click(*w.window, Qt::Key_B, Qt::ControlModifier, QStringLiteral("b"));
      EXPECT_EQ(input->property("selectedText").toString(), QString()) << qml;
      click(*w.window, s.key, Qt::ControlModifier, s.text);
      EXPECT_EQ(input->property("selectedText").toString(), QStringLiteral("абв def")) << qml << " " << s.name;
      EXPECT_EQ(input->property("cursorPosition").toInt(), 7) << qml << " " << s.name;
      EXPECT_EQ(input->property("text").toString(), QStringLiteral("абв def")) << s.name;
    }
  }
}

TEST(WidgetsKeys, CopyAndPasteOnEveryLayout) {
  for (const auto& copy : kCopy) {
    for (const auto& paste : kPaste) {
      Loaded w = load("import Zarnik\nTextField { width: 300; height: 50; text: \"слово\" }");
      ASSERT_TRUE(w.item) << w.error.toStdString();
      QQuickItem* input = input_of(w.item);
      input->forceActiveFocus();
      TextTools::setClipboardText(QString());
      click(*w.window, Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"));
      click(*w.window, copy.key, Qt::ControlModifier, copy.text);
      EXPECT_EQ(TextTools::clipboardText(), QStringLiteral("слово")) << copy.name;
      input->setProperty("cursorPosition", 5);
      click(*w.window, paste.key, Qt::ControlModifier, paste.text);
      EXPECT_EQ(w.item->property("text").toString(), QStringLiteral("словослово")) << paste.name;
    }
  }
}

TEST(WidgetsKeys, CyrillicLetterWithoutControlIsTyped) {
  Loaded w = load("import Zarnik\nTextField { width: 300; height: 50 }");
  ASSERT_TRUE(w.item) << w.error.toStdString();
  input_of(w.item)->forceActiveFocus();
  click(*w.window, 0x0424, Qt::NoModifier, QStringLiteral("ф"));
  EXPECT_EQ(w.item->property("text").toString(), QStringLiteral("ф"));
}

TEST(WidgetsKeys, MessageTextTakesNoPaste) {
  for (const auto& paste : kPaste) {
    Loaded w = load("import Zarnik\nSelectableText { maxWidth: 300; text: \"hi\" }");
    ASSERT_TRUE(w.item) << w.error.toStdString();
    QQuickItem* input = input_of(w.item);
    input->forceActiveFocus();
    TextTools::setClipboardText(QStringLiteral("pasted"));
    click(*w.window, paste.key, Qt::ControlModifier, paste.text);
    click(*w.window, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    click(*w.window, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    EXPECT_EQ(input->property("text").toString(), QStringLiteral("hi")) << paste.name;
  }
}

TEST(WidgetsKeys, CodeFieldPasteOnCyrillicLayoutIsFiltered) {
  Loaded w = load("import Zarnik\nSignInCodeField { width: 350; height: 52 }");
  ASSERT_TRUE(w.item) << w.error.toStdString();
  input_of(w.item)->forceActiveFocus();
  TextTools::setClipboardText(QStringLiteral("код: 12 34"));
  click(*w.window, 0x041C, Qt::ControlModifier, QStringLiteral("м"));
  EXPECT_EQ(w.item->property("code").toString(), QStringLiteral("1234"));
}

}  // namespace
}  // namespace zarnik::widgets::test
