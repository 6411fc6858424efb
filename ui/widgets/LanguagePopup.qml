import QtQuick
import QtQuick.Controls.Basic
import Zarnik

// The choices of a LanguageSelector, shown 54 px below its row; built at each opening.
Popup {
    id: popup

    property var selector: null
    readonly property int entryCount: selector ? selector.choiceCount : 1
    readonly property ListView list: contentItem ? (contentItem as LanguagePopupContent).list : null

    x: 0
    y: 54
    width: selector ? selector.width : 0
    height: Math.min(entryCount, 6) * 42 + 12
    padding: 0
    modal: false
    focus: true
    closePolicy: Popup.CloseOnPressOutside

    function focusKeys() {
        contentItem.forceActiveFocus()
        list.positionViewAtIndex(selector.highlightedIndex, ListView.Contain)
    }

    function dismiss() {
        if (selector)
            selector.closePopup()
    }

    function moveHighlight(delta) {
        var n = entryCount - 1
        selector.highlightedIndex = Math.min(Math.max(selector.highlightedIndex + delta, 0), n)
        list.positionViewAtIndex(selector.highlightedIndex, ListView.Contain)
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

    contentItem: LanguagePopupContent { popup: popup }
}
