import QtQuick
import Zarnik

// "Check payment", and where the core allows them "Open payment" and "Retry payment", in one
// row of equal buttons 8 apart.
Item {
    id: row
    objectName: "BillingPaymentActions"

    property var dlg
    readonly property bool busy: dlg.billingFlagB
    readonly property bool openShown: dlg.billingCheckoutPresent
    readonly property bool retryShown: dlg.billingAwaitingPayment
    readonly property int count: 1 + (openShown ? 1 : 0) + (retryShown ? 1 : 0)
    readonly property real cellWidth: (width - 8 * (count - 1)) / count

    height: 48
    implicitHeight: 48

    BillingActionButton {
        objectName: "checkPaymentButton"
        x: 0
        width: row.cellWidth
        text: WindowTexts.t("billing_check_payment")
        primary: false
        enabled: !row.busy
        loading: row.busy
        onClicked: row.dlg.billingOpenB()
    }
    Loader {
        objectName: "openPaymentSlot"
        active: row.openShown
        x: row.cellWidth + 8
        width: row.cellWidth
        height: 48
        sourceComponent: Component {
            BillingActionButton {
                objectName: "openPaymentButton"
                width: row.cellWidth
                text: WindowTexts.t("billing_continue_payment")
                primary: true
                enabled: !row.busy
                onClicked: row.dlg.billingOpenD()
            }
        }
    }
    Loader {
        objectName: "retryPaymentSlot"
        active: row.retryShown
        x: (row.count - 1) * (row.cellWidth + 8)
        width: row.cellWidth
        height: 48
        sourceComponent: Component {
            BillingActionButton {
                objectName: "retryPaymentButton"
                width: row.cellWidth
                text: WindowTexts.t("billing_retry_payment")
                primary: true
                enabled: !row.busy
                onClicked: row.dlg.billingOpenC()
            }
        }
    }
}
