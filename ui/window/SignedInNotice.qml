import QtQuick
import Zarnik

// The short animation after a sign-in: a green disc with a check mark that grows into the
// connect button's place while it fades.
Item {
    id: notice
    required property MainWindow win
    readonly property real c: win.signedInNoticeProgress
    readonly property real t: Math.max(0, Math.min(1, (c - 500) / 300))
    readonly property real f: Math.pow(1 - t, 3)
    readonly property real diameter: 176 * (1 - f) + 94
    readonly property real e: (Math.min(win.height - 101, 756) - 158 - 46) * 0.5 + 119
    readonly property real centreX: win.width / 2 + 85 * (1 - f)
    readonly property real centreY: (win.height / 2 - 20) + (e - win.height / 2 + 20) * (1 - f)
    readonly property real reveal: 52 * Math.min(c / 180, 1)
    readonly property real discOpacity: 1 - Math.max(0, Math.min(1, (t - 0.55) / 0.45))

    anchors.fill: parent

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
    }

    Rectangle {
        id: disc
        objectName: "signedInDisc"
        opacity: notice.discOpacity
        x: notice.centreX - notice.diameter / 2
        y: notice.centreY - notice.diameter / 2
        width: notice.diameter
        height: notice.diameter
        radius: notice.diameter / 2
        color: notice.win.mix("#164B35", ThemePalette.connectFill, notice.f)
        border.width: 2
        border.color: notice.win.mix("#40C188", "#3049E8", notice.f)

        Item {
            opacity: notice.f
            x: (notice.diameter - 52) / 2
            y: (notice.diameter - 52) / 2
            width: 52
            height: 52
            Item {
                objectName: "signedInReveal"
                width: notice.reveal
                height: 52
                clip: true
                VectorArt {
                    x: (notice.reveal - 52) / 2
                    width: 52
                    height: 52
                    viewBox: Qt.rect(0, 0, 100, 100)
                    layers: [ { path: WindowIcons.signedInCheck, stroke: "#B7F3D3", width: 7 } ]
                }
            }
        }
    }

    Text {
        objectName: "signedInText"
        opacity: notice.f
        x: (notice.win.width - 360) / 2
        y: disc.y + notice.diameter + 18
        width: 360
        height: 32
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: WindowTexts.t("you_re_signed_in")
        textFormat: Text.PlainText
        font.pixelSize: 18
        font.weight: 550
        color: ThemePalette.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
