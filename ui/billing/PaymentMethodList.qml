import QtQuick
import Zarnik

// The payment method cards two to a row, the empty-methods notice and the balance hint.
Item {
    id: list
    objectName: "PaymentMethodList"

    property var dlg
    readonly property bool busy: dlg.billingFlagB
    readonly property string fromBalance: dlg.billingFromBalanceText
    readonly property real cardWidth: (width - 8) / 2
    readonly property int rows: Math.ceil(cards.count / 2)
    readonly property real gridHeight: rows === 0 ? 0 : 56 * rows + 8 * (rows - 1)
    readonly property bool emptyShown: cards.count === 0
    readonly property bool hintShown: dlg.billingUseBalance && fromBalance === ""

    function iconOf(id) {
        if (id === "balance") return "wallet"
        if (id === "freekassa_sbp") return "sbp"
        if (id === "freekassa_card") return "card"
        if (id === "heleket") return "crypto"
        return ""
    }

    // The grid, then the notices each 8 below what comes before them (the grid keeps its
    // place even when empty).
    readonly property real emptyY: gridHeight + 8
    readonly property real hintY: (emptyShown ? emptyY + emptyText.height : gridHeight) + 8
    implicitHeight: hintShown ? hintY + hintText.height : (emptyShown ? emptyY + emptyText.height : gridHeight)
    height: implicitHeight

    Item {
        objectName: "grid"
        width: list.width
        height: list.gridHeight
        Repeater {
            id: cards
            objectName: "cards"
            model: list.dlg.billingMethodRows
            delegate: BillingOptionCard {
                required property var model
                required property int index
                readonly property var entry: model.modelData !== undefined ? model.modelData : model
                x: (index % 2) * (list.cardWidth + 8)
                y: Math.floor(index / 2) * 64
                width: list.cardWidth
                title: entry.title
                detail: entry.detail
                icon: list.iconOf(entry.id)
                iconKeepsColours: entry.id === "freekassa_sbp"
                selected: entry.id === list.dlg.billingMethodId || (entry.id === "balance" && list.fromBalance !== "")
                enabled: entry.available === true && !list.busy
                onClicked: list.dlg.billingMethodSelected(entry.id)
            }
        }
    }
    Text {
        id: emptyText
        objectName: "emptyNotice"
        visible: list.emptyShown
        y: list.emptyY
        width: list.width
        text: WindowTexts.t("billing_no_methods")
        textFormat: Text.PlainText
        font.pixelSize: 13
        wrapMode: Text.WordWrap
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: hintText
        objectName: "balanceHint"
        visible: list.hintShown
        y: list.hintY
        width: list.width
        text: WindowTexts.t("billing_balance_partial_hint")
        textFormat: Text.PlainText
        font.pixelSize: 13
        wrapMode: Text.WordWrap
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
