import QtQuick
import Zarnik

// The line the chat shows while the conversation has no message.
Text {
    objectName: "chatEmptyState"
    text: WindowTexts.t("send_us_a_message_and_we")
    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignTop
    color: ThemePalette.muted
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
