import QtQuick
import Zarnik

// Section 12: the "Devices" heading of the devices block.
Text {
    objectName: "devicesHeading"

    required property var page

    height: 26
    text: WindowTexts.t("devices")
    textFormat: Text.PlainText
    font.pixelSize: 19
    font.weight: 650
    color: ThemePalette.text
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
