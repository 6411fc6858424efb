import QtQuick
import QtQuick.Layouts
import Zarnik

// "Reconnect the VPN to apply your changes." on the routing page and the process picker.
Text {
    objectName: "ReconnectNotice"
    Layout.fillWidth: true
    Layout.preferredHeight: Math.ceil(implicitHeight)
    Layout.minimumHeight: Math.ceil(implicitHeight)
    text: WindowTexts.t("reconnect_the_vpn_to_apply_your")
    textFormat: Text.PlainText
    font.pixelSize: 14
    color: ThemePalette.accent
    wrapMode: Text.WordWrap
    clip: true
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
