import QtQuick
import Zarnik

// What the list shows while the selected category has no entries.
Text {
    id: notice

    required property MainWindow win

    text: WindowTexts.t("no_events_in_this_category_yet")
    textFormat: Text.PlainText
    font.pixelSize: 14
    wrapMode: Text.WordWrap
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignTop
    height: implicitHeight
    color: ThemePalette.muted
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
