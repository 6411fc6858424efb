import QtQuick
import Zarnik

// The account button at the top of the settings column: person icon and the account's title;
// every activation opens the account page and asks the core for the account.
Item {
    id: row

    required property MainWindow win
    readonly property string title: win.accountTitle
    readonly property real iconX: title !== "" ? 16 : (width - 22) / 2
    readonly property real titleX: title !== "" ? iconX + 34 : 12
    signal clicked()

    height: 48

    function pair(dark, light) { return win.pair(dark, light) }

    onClicked: {
        win.importOpen = true
        win.refreshAccountClicked()
    }

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        radius: 15
        border.width: 0
        color: ThemePalette.accentTint
        Accessible.role: Accessible.Button
        Accessible.name: row.title
        Accessible.onPressAction: row.clicked()
    }

    SettingsRowIcon {
        objectName: "icon"
        x: row.iconX
        y: 13
        name: "person"
        tint: ThemePalette.accent
    }

    Text {
        objectName: "title"
        x: row.titleX
        y: 0
        width: Math.max(0, row.width - row.titleX - 12)
        height: 48
        text: row.title
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: 600
        color: ThemePalette.accent
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: row.title !== "" ? Text.AlignLeft : Text.AlignHCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: row.title
    }

    FocusScope {
        id: focusArea
        objectName: "focusArea"
        anchors.fill: parent
        activeFocusOnTab: false
        Keys.onPressed: function (event) {
            if (KeyRules.isActivation(event)) {
                event.accepted = true
                row.clicked()
            } else {
                event.accepted = false
            }
        }
    }

    MouseArea {
        objectName: "touch"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            focusArea.forceActiveFocus(Qt.MouseFocusReason)
            row.clicked()
        }
    }
}
