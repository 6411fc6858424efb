import QtQuick
import Zarnik

// The product's name in three heavy runs: the word, a coral "!" and " VPN".
Item {
    id: mark

    property bool centered: false
    property bool compact: false
    readonly property real fontSize: compact ? 23 : 30
    readonly property real runsWidth: word.implicitWidth + bang.implicitWidth + vpn.implicitWidth
    readonly property real startX: centered ? (width - runsWidth) / 2 : 0

    implicitWidth: runsWidth
    implicitHeight: Math.max(word.implicitHeight, bang.implicitHeight, vpn.implicitHeight)

    component Run: Text {
        y: 0
        height: mark.height
        width: implicitWidth
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        verticalAlignment: Text.AlignTop
        font.pixelSize: mark.fontSize
        font.weight: 900
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Run {
        id: word
        objectName: "word"
        x: mark.startX
        text: WindowTexts.t("brand_wordmark")
        color: ThemePalette.text
    }
    Run {
        id: bang
        objectName: "bang"
        x: word.x + word.width
        text: "!"
        color: "#FF805F"
    }
    Run {
        id: vpn
        objectName: "vpn"
        x: bang.x + bang.width
        text: " VPN"
        color: ThemePalette.text
    }
}
