import QtQuick
import Zarnik

// Every moment without an order form: paid, waiting for confirmation, or nothing to offer.
// One centred column of the parts whose conditions hold.
Item {
    id: panel
    objectName: "BillingDialogPanel"

    property var dlg
    property real cardWidth: 0
    property real cardHeight: 0

    readonly property bool paid: dlg.billingFlagD
    readonly property bool awaiting: dlg.billingFlagC
    readonly property bool busy: dlg.billingFlagB
    readonly property string messageText: dlg.billingMessageText
    readonly property string errorText: dlg.billingTextA

    width: Math.min(cardWidth - 48, 490)
    height: cardHeight - 96
    x: (cardWidth - width) / 2
    y: 72

    // The column's parts, top to bottom; absent ones take no room and no spacing.
    readonly property bool statusShown: paid || awaiting
    readonly property bool hintShown: messageText !== "" || awaiting
    readonly property bool errorShown: errorText !== "" || (!paid && !awaiting)
    readonly property bool actionsShown: awaiting
    readonly property bool resultShown: !awaiting

    Column {
        id: column
        objectName: "column"
        width: panel.width
        y: Math.max(0, (panel.height - height) / 2)
        spacing: 12

        BillingText {
            objectName: "statusLine"
            visible: panel.statusShown
            width: panel.width
            height: visible ? 23 : 0
            horizontalAlignment: Text.AlignHCenter
            text: WindowTexts.t(panel.paid ? "billing_completed" : "billing_payment_pending")
            color: panel.paid ? ThemePalette.successText : ThemePalette.text
        }
        Text {
            objectName: "hint"
            visible: panel.hintShown
            width: panel.width
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: panel.messageText !== "" ? panel.messageText : WindowTexts.t("billing_payment_pending_hint")
            textFormat: Text.PlainText
            color: ThemePalette.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "errorText"
            visible: panel.errorShown
            width: panel.width
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: panel.errorText !== "" ? panel.errorText : WindowTexts.t("billing_unavailable")
            textFormat: Text.PlainText
            color: ThemePalette.danger
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            objectName: "actionsSlot"
            active: panel.actionsShown
            visible: active
            width: panel.width
            height: active ? 48 : 0
            sourceComponent: Component { BillingPaymentActions { dlg: panel.dlg; width: panel.width } }
        }
        Loader {
            objectName: "resultSlot"
            active: panel.resultShown
            visible: active
            width: panel.width
            height: active ? 48 : 0
            sourceComponent: Component {
                BillingActionButton {
                    objectName: "resultButton"
                    width: panel.width
                    primary: true
                    enabled: !panel.busy
                    text: WindowTexts.t(panel.paid ? "billing_done" : "billing_try_again")
                    onClicked: {
                        if (panel.busy)
                            return
                        if (panel.paid)
                            panel.dlg.billingDialogDismissed()
                        panel.dlg.billingStateSaveRequested()
                    }
                }
            }
        }
    }
}
