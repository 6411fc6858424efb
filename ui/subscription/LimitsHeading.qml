import QtQuick
import Zarnik

// Section 9 (other platform only): the "Limits" heading above the allowlist card.
Text {
    objectName: "limitsHeading"

    required property var page

    height: 25
    text: WindowTexts.t("limits")
    textFormat: Text.PlainText
    font.pixelSize: 19
    font.weight: 650
    color: ThemePalette.text
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
