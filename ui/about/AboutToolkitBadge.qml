import QtQuick
import Zarnik

// The toolkit's made-with badge: its mark, its version and its web address; a click opens the
// toolkit's fixed web page.
Item {
    id: badge
    objectName: "AboutToolkitBadge"

    readonly property string address: "https://www.qt.io"
    readonly property string versionLine: "Qt " + ToolkitInfo.version
    implicitWidth: 128
    implicitHeight: 100

    Item {
        id: mark
        width: 128
        height: 100
        x: Math.max((badge.width - width) / 2, 0)

        Rectangle {
            objectName: "toolkitLogo"
            x: 34
            y: 10
            width: 60
            height: 44
            radius: 10
            color: "#41CD52"
            Accessible.role: Accessible.Graphic
            Accessible.name: "Qt"
            Text {
                anchors.centerIn: parent
                text: "Qt"
                textFormat: Text.PlainText
                font.pixelSize: 24
                font.weight: 700
                color: "#FFFFFF"
            }
        }
        Text {
            objectName: "toolkitVersion"
            y: 60
            width: 128
            text: WindowTexts.t("made_with") + " " + badge.versionLine
            textFormat: Text.PlainText
            font.pixelSize: 12
            horizontalAlignment: Text.AlignHCenter
            color: ThemePalette.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "toolkitAddress"
            y: 78
            width: 128
            text: "qt.io"
            textFormat: Text.PlainText
            font.pixelSize: 11
            horizontalAlignment: Text.AlignHCenter
            color: ThemePalette.accent
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: Qt.openUrlExternally(badge.address)
        }
    }
}
