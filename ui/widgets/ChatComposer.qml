import QtQuick
import QtQuick.Controls.Basic
import Zarnik

// Multi-line message input that grows with its text from 50 to 152 px.
// Return sends, Shift+Return breaks the line.
Item {
    id: composer

    property alias text: edit.text
    property bool bordered: false
    // Return sends only while set (the text can still be edited while clear).
    property bool canSend: true
    readonly property string placeholder: WindowTexts.t("your_message")
    property real desiredHeight: 50
    readonly property real targetHeight: Math.min(Math.max(measure.implicitHeight + 24, 50), 152)
    readonly property alias input: edit
    readonly property alias scrollView: scroll
    signal send()

    function focusInput() { edit.forceActiveFocus() }

    // Layout changes while the composer is being built do not animate.
    property bool created: false

    onTargetHeightChanged: {
        if (!created)
            return
        growth.to = targetHeight
        growth.restart()
    }

    NumberAnimation {
        id: growth
        objectName: "growthAnimation"
        target: composer
        property: "desiredHeight"
        duration: 150
        easing.type: Easing.OutCubic
    }

    Rectangle {
        id: box
        objectName: "box"
        anchors.fill: parent
        radius: 13
        clip: true
        color: ThemePalette.surface
        border.width: composer.bordered ? 1 : 0
        border.color: edit.activeFocus ? ThemePalette.accent : ThemePalette.separator
    }

    Text {
        objectName: "placeholder"
        visible: edit.text === ""
        x: 14
        width: Math.max(0, composer.width - 28)
        height: 50
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 14
        textFormat: Text.PlainText
        color: ThemePalette.muted
        text: composer.placeholder
        Accessible.ignored: true
    }

    Item {
        width: 0
        height: 0
        clip: true
        Text {
            id: measure
            width: Math.max(0, composer.width - 42)
            font.pixelSize: 14
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: edit.text === "" ? " " : edit.text
        }
    }

    ScrollView {
        id: scroll
        x: 14
        y: 12
        width: Math.max(0, composer.width - 28)
        height: Math.max(0, composer.height - 24)
        clip: true
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        TextEdit {
            id: edit
            width: Math.max(0, scroll.width - 14)
            height: Math.max(scroll.height, implicitHeight)
            wrapMode: TextEdit.Wrap
            verticalAlignment: TextEdit.AlignVCenter
            font.pixelSize: 14
            textFormat: TextEdit.PlainText
            color: ThemePalette.text
            selectedTextColor: ThemePalette.selectionForeground
            selectionColor: ThemePalette.selectionBackground
            selectByMouse: true
            enabled: composer.enabled

            Keys.onPressed: function(event) {
                if (KeyRules.isSelectAll(event)) {
                    TextInputOps.selectAll(edit)
                    event.accepted = true
                } else if (KeyRules.isCopy(event)) {
                    edit.copy()
                    event.accepted = true
                } else if (KeyRules.isPaste(event)) {
                    edit.paste()
                    event.accepted = true
                } else if (KeyRules.isReturn(event)) {
                    if (event.modifiers & Qt.ShiftModifier) {
                        event.accepted = false
                        return
                    }
                    event.accepted = true
                    if (composer.enabled && composer.canSend && composer.text !== "")
                        composer.send()
                }
            }

            onCursorRectangleChanged: composer.keepCursorInView()

            Accessible.role: Accessible.EditableText
            Accessible.name: composer.placeholder
            Accessible.multiLine: true
            Accessible.editable: true
        }
    }

    // Vertical only: keeps the cursor line inside the view, 20 px above the bottom edge.
    function keepCursorInView() {
        var flick = scroll.contentItem as Flickable
        if (!flick)
            return
        var v = -flick.contentY
        var visible = scroll.height
        var content = edit.height
        var y = edit.cursorRectangle.y
        var nv = v
        if (y + v < 0)
            nv = Math.min(0, Math.max(visible - content, -y))
        else if (y + v > visible - 20)
            nv = Math.min(0, Math.max(visible - content, visible - y - 20))
        if (nv !== v)
            flick.contentY = -nv
    }

    Component.onCompleted: {
        desiredHeight = targetHeight
        created = true
        edit.cursorPosition = edit.length
        edit.deselect()
    }
}
