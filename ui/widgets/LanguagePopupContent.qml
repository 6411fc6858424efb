import QtQuick
import QtQuick.Controls.Basic
import Zarnik

// The inside of a LanguagePopup: the list of choices and the keys that move through it.
Item {
    id: content
    required property var popup
    readonly property alias list: listView

    focus: true
    Keys.onPressed: function(event) {
        switch (event.key) {
        case Qt.Key_Escape:
        case Qt.Key_Tab:
        case Qt.Key_Backtab:
            event.accepted = true
            content.popup.dismiss()
            break
        case Qt.Key_Return:
        case Qt.Key_Enter:
        case Qt.Key_Space:
            event.accepted = true
            content.popup.selector.choose(content.popup.selector.highlightedIndex)
            break
        case Qt.Key_Up:
            event.accepted = true
            content.popup.moveHighlight(-1)
            break
        case Qt.Key_Down:
            event.accepted = true
            content.popup.moveHighlight(1)
            break
        default:
            event.accepted = false
        }
    }
    onActiveFocusChanged: if (activeFocus && content.popup.selector)
        listView.positionViewAtIndex(content.popup.selector.highlightedIndex, ListView.Contain)

    ListView {
        id: listView
        x: 6
        y: 6
        width: Math.max(0, content.popup.width - 12)
        height: Math.max(0, content.popup.height - 12)
        clip: true
        model: content.popup.entryCount
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: content.popup.entryCount > 6 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        delegate: LanguagePopupRow {
            required property int index
            choiceIndex: index
            selector: content.popup.selector
            width: listView.width
        }
        Accessible.role: Accessible.List
    }
}
