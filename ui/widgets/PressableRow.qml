import QtQuick
import Zarnik

// Accordion row: header with icon, wrapping title and chevron; the body opens below it.
Item {
    id: row

    property string title: ""
    property string body: ""
    property string icon: ""               // a StrokeIcon name
    property bool expanded: false
    property real progress: 0
    readonly property real eased: (3 - 2 * progress) * progress * progress
    readonly property real headerHeight: Math.max(titleText.implicitHeight + 20, 48)
    readonly property real bodyHeight: bodyText.implicitHeight
    readonly property real contentHeight: headerHeight + eased * (bodyHeight + 18)
    readonly property bool hovered: touch.containsMouse
    readonly property bool shaded: focusScope.activeFocus || hovered
    signal clicked()

    height: contentHeight
    implicitHeight: contentHeight
    clip: true

    // 0 to 1 in 200 ms at an even pace, so a reversal midway takes only the way back.
    NumberAnimation {
        id: expand
        objectName: "expandAnimation"
        target: row
        property: "progress"
    }
    onExpandedChanged: {
        expand.stop()
        expand.to = expanded ? 1 : 0
        expand.duration = Math.round(200 * Math.abs(expand.to - progress))
        if (expand.duration > 0)
            expand.start()
    }

    Rectangle {
        objectName: "shade"
        width: row.width
        height: row.headerHeight
        color: row.shaded ? ThemePalette.hoverOverlay : "transparent"
    }

    StrokeIcon {
        x: 16
        y: (row.headerHeight - 22) / 2
        width: 22
        height: 22
        name: row.icon
        color: ThemePalette.text
        Accessible.role: Accessible.Graphic
    }

    Text {
        id: titleText
        x: 50
        width: Math.max(0, row.width - 92)
        height: row.headerHeight
        text: row.title
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: 600
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        color: ThemePalette.text
        Accessible.role: Accessible.StaticText
        Accessible.name: row.title
    }

    StrokeIcon {
        id: chevron
        objectName: "chevron"
        x: row.width - 32
        y: (row.headerHeight - 18) / 2
        width: 18
        height: 18
        name: "chevron-right"
        color: ThemePalette.muted
        rotation: row.eased * 90
        Accessible.role: Accessible.Graphic
    }

    Text {
        id: bodyText
        objectName: "body"
        x: 50
        y: row.headerHeight
        width: Math.max(0, row.width - 66)
        height: implicitHeight
        visible: row.progress > 0
        opacity: row.eased
        text: row.body
        textFormat: Text.PlainText
        font.pixelSize: 14
        wrapMode: Text.Wrap
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: row.body
    }

    FocusScope {
        id: focusScope
        objectName: "focusScope"
        width: row.width
        height: row.headerHeight
        activeFocusOnTab: true
        Keys.onPressed: function(event) {
            if (KeyRules.isActivation(event)) {
                event.accepted = true
                row.clicked()
            } else {
                event.accepted = false
            }
        }
    }

    MouseArea {
        id: touch
        width: row.width
        height: row.headerHeight
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: expanded ? body : ""
    Accessible.checkable: true
    Accessible.checked: expanded
    Accessible.onPressAction: row.clicked()
}
