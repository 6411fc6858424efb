import QtQuick
import QtQuick.Controls.Basic
import Zarnik

// The choices of a LanguageSelector, shown 54 px below its row; built at each opening.
Popup {
    id: popup

    property Item selector: null
    readonly property int entryCount: selector ? selector.choiceCount : 1
    readonly property alias list: listView

    x: 0
    y: 54
    width: selector ? selector.width : 0
    height: Math.min(entryCount, 6) * 42 + 12
    padding: 0
    modal: false
    focus: true
    closePolicy: Popup.CloseOnPressOutside

    function focusKeys() {
        keys.forceActiveFocus()
        listView.positionViewAtIndex(selector.highlightedIndex, ListView.Contain)
    }

    function dismiss() {
        if (selector)
            selector.closePopup()
    }

    function moveHighlight(delta) {
        var n = entryCount - 1
        selector.highlightedIndex = Math.min(Math.max(selector.highlightedIndex + delta, 0), n)
        listView.positionViewAtIndex(selector.highlightedIndex, ListView.Contain)
    }

    onClosed: {
        if (selector && selector.popup === popup) {
            selector.popup = null
            popup.destroy()
        }
    }

    background: Rectangle {
        radius: 15
        color: ThemePalette.dialogSurface
    }

    contentItem: Item {
        id: keys
        focus: true
        Keys.onPressed: function(event) {
            switch (event.key) {
            case Qt.Key_Escape:
            case Qt.Key_Tab:
            case Qt.Key_Backtab:
                event.accepted = true
                popup.dismiss()
                break
            case Qt.Key_Return:
            case Qt.Key_Enter:
            case Qt.Key_Space:
                event.accepted = true
                popup.selector.choose(popup.selector.highlightedIndex)
                break
            case Qt.Key_Up:
                event.accepted = true
                popup.moveHighlight(-1)
                break
            case Qt.Key_Down:
                event.accepted = true
                popup.moveHighlight(1)
                break
            default:
                event.accepted = false
            }
        }
        onActiveFocusChanged: if (activeFocus && popup.selector)
            listView.positionViewAtIndex(popup.selector.highlightedIndex, ListView.Contain)

        ListView {
            id: listView
            x: 6
            y: 6
            width: Math.max(0, popup.width - 12)
            height: Math.max(0, popup.height - 12)
            clip: true
            model: popup.entryCount
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: popup.entryCount > 6 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            delegate: LanguagePopupRow {
                required property int index
                choiceIndex: index
                selector: popup.selector
                width: listView.width
            }
            Accessible.role: Accessible.List
        }
    }
}
