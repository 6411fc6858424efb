import QtQuick
import Zarnik

// "Renewal period": the note of the core, then the period cards two to a row.
Item {
    id: chooser
    objectName: "RenewalPeriodChooser"

    property var dlg
    readonly property bool busy: dlg.billingFlagB
    readonly property string note: dlg.billingTextB
    readonly property real cardWidth: (width - 8) / 2
    readonly property int rows: Math.ceil(cards.count / 2)
    readonly property real gridHeight: rows === 0 ? 0 : 56 * rows + 8 * (rows - 1)
    readonly property real gridY: note !== "" ? 41 + noteText.height + 8 : 41

    implicitHeight: gridY + gridHeight
    height: implicitHeight

    BillingText {
        objectName: "heading"
        y: 10
        width: chooser.width
        text: WindowTexts.t("billing_renew_period")
    }
    Text {
        id: noteText
        objectName: "note"
        visible: chooser.note !== ""
        y: 41
        width: chooser.width
        text: chooser.note
        textFormat: Text.PlainText
        font.pixelSize: 13
        wrapMode: Text.WordWrap
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Repeater {
        id: cards
        objectName: "cards"
        model: chooser.dlg.billingTermRows
        delegate: BillingOptionCard {
            required property var model
            required property int index
            readonly property var entry: model.modelData !== undefined ? model.modelData : model
            x: (index % 2) * (chooser.cardWidth + 8)
            y: chooser.gridY + Math.floor(index / 2) * 64
            width: chooser.cardWidth
            title: entry.title
            detail: entry.detail
            selected: entry.id === chooser.dlg.billingOptionId
            enabled: entry.available === true && !chooser.busy
            onClicked: chooser.dlg.billingTermSelected(entry.id)
        }
    }
}
