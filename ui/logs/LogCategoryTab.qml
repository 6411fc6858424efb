import QtQuick
import Zarnik

// One category tab of the Logs page; selected while its index is logsCategory.
Item {
    id: tab

    required property MainWindow win
    property string label: ""
    property int tabIndex: 0
    property int currentCategory: 0
    readonly property bool selected: tabIndex === currentCategory
    readonly property bool hovered: touch.containsMouse
    signal activated(int index)

    height: 36

    function pair(dark, light) { return win.pair(dark, light) }

    Rectangle {
        objectName: "tabBody"
        anchors.fill: parent
        radius: 15
        border.width: 0
        color: tab.selected ? ThemePalette.accentTint
                            : tab.hovered ? ThemePalette.shade : ThemePalette.surface
        Accessible.role: Accessible.Button
        Accessible.name: tab.label
        Accessible.onPressAction: tab.activated(tab.tabIndex)
    }

    Text {
        objectName: "tabLabel"
        x: 12
        width: Math.max(tab.width - 24, 0)
        height: 36
        text: tab.label
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: 600
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        maximumLineCount: 1
        elide: Text.ElideRight
        color: tab.selected ? ThemePalette.accent : ThemePalette.text
        Accessible.role: Accessible.StaticText
        Accessible.name: tab.label
    }

    FocusScope {
        id: focusArea
        objectName: "focusArea"
        anchors.fill: parent
        activeFocusOnTab: false
        Keys.onPressed: function (event) {
            if (KeyRules.isActivation(event)) {
                event.accepted = true
                tab.activated(tab.tabIndex)
            } else {
                event.accepted = false
            }
        }
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            focusArea.forceActiveFocus(Qt.MouseFocusReason)
            tab.activated(tab.tabIndex)
        }
    }
}
