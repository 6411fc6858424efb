import QtQuick
import QtQuick.Controls
import Zarnik

// The order view: a scroll area holding the payment form's two columns, the choices on the
// left and the amounts, the pay button and the consent line on the right.
Item {
    id: view
    objectName: "BillingOrderView"

    property var dlg
    property real cardWidth: 0
    property real cardHeight: 0

    x: 24
    y: 70
    width: cardWidth - 40
    height: cardHeight - 86

    readonly property real summaryWidth: Math.min(Math.fround((cardWidth - 72) * 0.38), 290)
    readonly property bool traffic: dlg.billingTrafficSection
    readonly property bool payBusy: dlg.billingFlagB && !dlg.billingFlagE
    readonly property bool payEnabled: dlg.billingPayEnabled && !dlg.billingFlagB
    readonly property string fromBalance: dlg.billingFromBalanceText
    readonly property string payText: payBusy ? WindowTexts.t("billing_submitting")
                                    : fromBalance !== "" ? WindowTexts.t("billing_pay_shortfall")
                                    : traffic ? WindowTexts.t("billing_reset_buy")
                                    : dlg.billingMethodId === "balance" ? WindowTexts.t("billing_pay_balance")
                                    : WindowTexts.t("billing_pay")
    readonly property string payIcon: payBusy ? "refresh" : (dlg.billingMethodId !== "balance" ? "arrow-up-right" : "")
    readonly property real payIconX: payText !== "" ? Math.max((summaryWidth - 34 - payLabelMeasure.implicitWidth) / 2, 12)
                                                    : (summaryWidth - 22) / 2
    readonly property real payLabelX: payIcon !== "" && payText !== "" ? payIconX + 34 : 12
    property real paySpinAngle: 0

    readonly property real rowMinWidth: 24 + summaryWidth
    readonly property real viewportWidth: Math.max(width, rowMinWidth + 8)
    readonly property real contentHeight: Math.max(mainColumn.height, summaryColumn.height)
    readonly property real viewportHeight: Math.max(height, contentHeight)
    readonly property real mainWidth: viewportWidth - 8 - 24 - summaryWidth

    Text {
        id: payLabelMeasure
        visible: false
        text: view.payText
        font.pixelSize: 14
        font.weight: 600
    }

    ScrollView {
        id: scroll
        objectName: "scroll"
        anchors.fill: parent
        contentWidth: view.viewportWidth
        contentHeight: view.viewportHeight
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        ScrollBar.horizontal.policy: ScrollBar.AsNeeded
        clip: true

        Item {
            objectName: "PaymentForm"
            width: view.viewportWidth - 8
            height: view.viewportHeight

            Column {
                id: mainColumn
                objectName: "mainColumn"
                width: view.mainWidth
                spacing: 8

                BillingText {
                    objectName: "methodHeading"
                    width: view.mainWidth
                    text: WindowTexts.t("billing_payment_method")
                }
                PaymentMethodList {
                    objectName: "PaymentMethodList"
                    dlg: view.dlg
                    width: view.mainWidth
                }
                Loader {
                    objectName: "chooserSlot"
                    active: !view.traffic
                    visible: active
                    width: view.mainWidth
                    height: item ? (item as Item).height : 0
                    sourceComponent: Component { RenewalPeriodChooser { dlg: view.dlg; width: view.mainWidth } }
                }
                Loader {
                    objectName: "resetPanelSlot"
                    active: view.traffic && view.dlg.billingResetStockText !== ""
                    visible: active
                    width: view.mainWidth
                    height: item ? (item as Item).height : 0
                    sourceComponent: Component { AllowlistResetPanel { dlg: view.dlg; width: view.mainWidth } }
                }
                Text {
                    objectName: "BillingMessageText"
                    visible: view.dlg.billingMessageText !== ""
                    width: view.mainWidth
                    text: view.dlg.billingMessageText
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                    color: ThemePalette.muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "BillingErrorText"
                    visible: view.dlg.billingTextA !== ""
                    width: view.mainWidth
                    text: view.dlg.billingTextA
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                    color: ThemePalette.danger
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Column {
                id: summaryColumn
                objectName: "summaryColumn"
                x: view.mainWidth + 24
                width: view.summaryWidth
                spacing: 10

                Text {
                    objectName: "TrafficHintText"
                    visible: view.traffic
                    width: view.summaryWidth
                    text: WindowTexts.t("billing_traffic_hint")
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    wrapMode: Text.WordWrap
                    color: ThemePalette.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Rectangle {
                    objectName: "SummarySeparator"
                    visible: view.traffic
                    width: view.summaryWidth
                    height: 1
                    color: ThemePalette.separator
                }
                Item {
                    objectName: "OrderTotalsBlock"
                    visible: view.fromBalance !== ""
                    width: view.summaryWidth
                    height: 42
                    BillingValueRow {
                        objectName: "orderTotalRow"
                        width: view.summaryWidth
                        label: WindowTexts.t("billing_order_total")
                        value: view.dlg.billingTotalText
                    }
                    BillingValueRow {
                        objectName: "fromBalanceRow"
                        y: 23
                        width: view.summaryWidth
                        label: WindowTexts.t("billing_from_balance")
                        value: view.fromBalance
                    }
                }
                Item {
                    objectName: "totalRow"
                    width: view.summaryWidth
                    height: 38
                    Text {
                        objectName: "totalLabel"
                        width: Math.max(0, view.summaryWidth - amount.implicitWidth - 8)
                        height: 38
                        verticalAlignment: Text.AlignVCenter
                        text: WindowTexts.t(view.fromBalance !== "" ? "billing_to_pay_shortfall" : "billing_total")
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        elide: Text.ElideRight
                        color: ThemePalette.muted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        id: amount
                        objectName: "totalAmount"
                        x: view.summaryWidth - implicitWidth
                        width: implicitWidth
                        height: 38
                        verticalAlignment: Text.AlignVCenter
                        text: view.dlg.billingToPayText !== "" ? view.dlg.billingToPayText : view.dlg.billingTotalText
                        textFormat: Text.PlainText
                        font.pixelSize: 29
                        font.weight: 700
                        color: ThemePalette.text
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Item {
                    id: payButton
                    objectName: "payButton"
                    width: view.summaryWidth
                    height: 48
                    opacity: (view.payEnabled || view.payBusy) ? 1.0 : 0.45
                    function submit() {
                        if (view.payEnabled)
                            view.dlg.billingOpenA()
                    }
                    Rectangle {
                        objectName: "payBody"
                        anchors.fill: parent
                        radius: 15
                        color: payTouch.pressed ? "#2439BF" : "#3049E8"
                        border.width: payFocus.activeFocus ? 1 : 0
                        border.color: ThemePalette.accent
                        Accessible.role: Accessible.Button
                        Accessible.name: view.payText
                        Accessible.focusable: true
                        Accessible.onPressAction: payButton.submit()
                        BillingIcon {
                            objectName: "PayButtonIcon"
                            visible: view.payIcon !== ""
                            x: view.payIconX
                            y: 13
                            width: 22
                            height: 22
                            name: view.payIcon
                            color: "#FFFFFF"
                            rotation: view.payBusy ? view.paySpinAngle : 0
                        }
                        Text {
                            objectName: "payLabel"
                            x: view.payLabelX
                            width: Math.max(0, view.summaryWidth - view.payLabelX - 12)
                            height: 48
                            verticalAlignment: Text.AlignVCenter
                            horizontalAlignment: view.payIcon !== "" && view.payText !== "" ? Text.AlignLeft : Text.AlignHCenter
                            text: view.payText
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: 600
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: "#FFFFFF"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        FocusScope {
                            id: payFocus
                            objectName: "payFocus"
                            anchors.fill: parent
                            enabled: view.payEnabled
                            activeFocusOnTab: true
                            Keys.onPressed: function (event) {
                                if (KeyRules.isActivation(event)) {
                                    event.accepted = true
                                    payButton.submit()
                                } else {
                                    event.accepted = false
                                }
                            }
                        }
                        MouseArea {
                            id: payTouch
                            objectName: "payTouch"
                            anchors.fill: parent
                            enabled: view.payEnabled
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                payFocus.forceActiveFocus(Qt.MouseFocusReason)
                                payButton.submit()
                            }
                        }
                    }
                }
                BillingConsentLine {
                    objectName: "BillingConsentLine"
                    dlg: view.dlg
                    width: view.summaryWidth
                    websiteAddress: view.dlg.websiteAddress
                }
            }
        }
    }

    SpinAnimation {
        objectName: "paySpinner"
        target: view
        property: "paySpinAngle"
        spinning: view.payBusy
    }
}
