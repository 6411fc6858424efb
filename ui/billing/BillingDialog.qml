import QtQuick
import Zarnik

// The billing dialog's card: the title of the section, the close button and exactly one
// content part. It reads the window's billing properties and raises its callbacks unchanged;
// closing only asks the core to clear the section.
Item {
    id: dialogRoot
    objectName: "BillingDialog"

    required property MainWindow win
    property real windowWidth: win.width
    property real windowHeight: win.height

    // Inputs, one-way from the window properties of the same names.
    readonly property bool billingTrafficSection: win.billingTrafficSection
    readonly property bool billingFlagA: win.billingFlagA
    readonly property bool billingFlagB: win.billingFlagB
    readonly property bool billingFlagC: win.billingFlagC
    readonly property bool billingFlagD: win.billingFlagD
    readonly property bool billingFlagE: win.billingFlagE
    readonly property bool billingPayEnabled: win.billingPayEnabled
    readonly property bool billingCheckoutPresent: win.billingCheckoutPresent
    readonly property bool billingAwaitingPayment: win.billingAwaitingPayment
    readonly property bool billingUseBalance: win.billingUseBalance
    readonly property bool billingResetCanUse: win.billingResetCanUse
    readonly property bool billingResetFull: win.billingResetFull
    readonly property bool billingResetAvailable: win.billingResetAvailable
    readonly property bool billingResetPending: win.billingResetPending
    readonly property bool billingFormBlocked: win.billingFormBlocked
    readonly property bool billingPurchaseMode: win.billingPurchaseMode
    readonly property string billingOptionId: win.billingOptionId
    readonly property string billingMethodId: win.billingMethodId
    readonly property string billingTotalText: win.billingTotalText
    readonly property string billingFromBalanceText: win.billingFromBalanceText
    readonly property string billingToPayText: win.billingToPayText
    readonly property string billingMessageText: win.billingMessageText
    readonly property string billingTextA: win.billingTextA
    readonly property string billingTextB: win.billingTextB
    readonly property string billingResetStockText: win.billingResetStockText
    readonly property string billingResetTrafficText: win.billingResetTrafficText
    readonly property string billingResetNextText: win.billingResetNextText
    readonly property var billingTermRows: win.billingTermRows
    readonly property var billingMethodRows: win.billingMethodRows
    readonly property string websiteAddress: win.websiteAddress

    // Callbacks, raised on the window under the same names.
    function billingActionClicked() { win.billingActionClicked() }
    function billingMethodSelected(id) { win.billingMethodSelected(id) }
    function billingTermSelected(id) { win.billingTermSelected(id) }
    function billingStateSaveRequested() { win.billingStateSaveRequested() }
    function billingOpenA() { win.billingOpenA() }
    function billingOpenB() { win.billingOpenB() }
    function billingOpenC() { win.billingOpenC() }
    function billingOpenD() { win.billingOpenD() }
    function openUrl(address) { win.openUrl(address) }
    function billingDialogDismissed() { win.billingDialogDismissed() }
    function dismiss() { billingDialogDismissed() }
    function dismissRequested() {
        if (!billingFlagB)
            dismiss()
    }

    readonly property int termRowCount: billingTermRows ? (billingTermRows.count !== undefined ? billingTermRows.count : billingTermRows.length) : 0
    readonly property bool orderFormVisible: !billingFlagA && !billingFlagD && !billingFlagC && termRowCount > 0
    readonly property string titleText: billingTrafficSection
        ? WindowTexts.t(billingResetStockText !== "" ? "billing_reset_title" : "billing_traffic_title")
        : WindowTexts.t(billingPurchaseMode ? "billing_purchase_title" : "billing_renew_title")

    width: Math.min(windowWidth - 36, 820)
    height: Math.min(billingTrafficSection ? 496 : 450, windowHeight - 36)
    x: (windowWidth - width) / 2
    y: (windowHeight - height) / 2

    Rectangle {
        objectName: "card"
        anchors.fill: parent
        radius: 25
        color: ThemePalette.dialogSurface
    }
    // A press on the card never reaches the scrim.
    MouseArea {
        objectName: "cardBlocker"
        anchors.fill: parent
        hoverEnabled: true
        onWheel: function (wheel) { wheel.accepted = true }
    }

    Text {
        objectName: "title"
        x: 24
        y: 18
        width: dialogRoot.width - 90
        height: 40
        text: dialogRoot.titleText
        textFormat: Text.PlainText
        font.pixelSize: 25
        font.weight: 700
        color: ThemePalette.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        id: closeButton
        objectName: "closeButton"
        x: dialogRoot.width - 62
        y: 14
        width: 46
        height: 46
        enabled: !dialogRoot.billingFlagB
        opacity: dialogRoot.billingFlagB ? 0.45 : 1
        Rectangle {
            objectName: "closeBody"
            anchors.fill: parent
            radius: 15
            color: closeTouch.containsMouse ? ThemePalette.hoverFill : ThemePalette.surface
            border.width: closeFocus.activeFocus ? 1 : 0
            border.color: ThemePalette.accent
            Accessible.role: Accessible.Button
            Accessible.name: WindowTexts.t("close")
            Accessible.focusable: true
            Accessible.onPressAction: dialogRoot.dismissRequested()
        }
        BillingIcon {
            objectName: "closeIcon"
            x: 12
            y: 12
            width: 22
            height: 22
            name: "x"
            color: ThemePalette.text
        }
        FocusScope {
            id: closeFocus
            objectName: "closeFocus"
            anchors.fill: parent
            activeFocusOnTab: true
            Keys.onPressed: function (event) {
                if (KeyRules.isActivation(event)) {
                    event.accepted = true
                    dialogRoot.dismiss()
                } else {
                    event.accepted = false
                }
            }
        }
        MouseArea {
            id: closeTouch
            objectName: "closeTouch"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                closeFocus.forceActiveFocus(Qt.MouseFocusReason)
                dialogRoot.dismiss()
            }
        }
    }

    Loader {
        objectName: "loadingSlot"
        active: dialogRoot.billingFlagA
        sourceComponent: Component { BillingLoadingPanel { cardWidth: dialogRoot.width; cardHeight: dialogRoot.height } }
    }
    Loader {
        objectName: "panelSlot"
        active: !dialogRoot.billingFlagA && !dialogRoot.orderFormVisible
        sourceComponent: Component { BillingDialogPanel { dlg: dialogRoot; cardWidth: dialogRoot.width; cardHeight: dialogRoot.height } }
    }
    Loader {
        objectName: "orderSlot"
        active: !dialogRoot.billingFlagA && dialogRoot.orderFormVisible
        sourceComponent: Component { BillingOrderView { dlg: dialogRoot; cardWidth: dialogRoot.width; cardHeight: dialogRoot.height } }
    }
}
