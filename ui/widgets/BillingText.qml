import QtQuick
import Zarnik

// Heading style of the billing forms.
Text {
    textFormat: Text.PlainText
    font.pixelSize: 16
    font.weight: 700
    height: 23
    verticalAlignment: Text.AlignVCenter
    color: ThemePalette.text
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
