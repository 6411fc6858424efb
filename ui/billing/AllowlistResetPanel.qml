import QtQuick
import Zarnik

// "Monthly allowance": traffic left, next renewal, resets in stock, the reset button and the
// note while nothing of the allowance is used.
Item {
    id: panel
    objectName: "AllowlistResetPanel"

    property var dlg
    readonly property bool pending: dlg.billingResetPending
    readonly property bool available: dlg.billingResetAvailable
    readonly property bool full: dlg.billingResetFull
    readonly property bool actionable: dlg.billingResetCanUse
    readonly property bool busy: dlg.billingFlagB
    readonly property bool resetBusy: dlg.billingFlagE
    readonly property bool nextShown: dlg.billingResetNextText !== ""
    readonly property bool buttonShown: available
    readonly property bool noteShown: full && available && !pending
    readonly property real stockY: nextShown ? 95 : 68
    readonly property real noteY: buttonShown ? stockY + 75 : stockY + 27

    implicitHeight: noteShown ? noteY + note.height : (buttonShown ? stockY + 67 : stockY + 19)
    height: implicitHeight

    BillingText {
        objectName: "heading"
        y: 10
        width: panel.width
        text: WindowTexts.t("billing_reset_allowance")
    }
    BillingValueRow {
        objectName: "trafficLine"
        y: 41
        width: panel.width
        label: WindowTexts.t("billing_reset_remaining")
        value: panel.dlg.billingResetTrafficText
    }
    BillingValueRow {
        objectName: "nextLine"
        visible: panel.nextShown
        y: 68
        width: panel.width
        label: WindowTexts.t("billing_reset_next")
        value: panel.dlg.billingResetNextText
    }
    BillingValueRow {
        objectName: "stockLine"
        y: panel.stockY
        width: panel.width
        label: WindowTexts.t("billing_reset_stock")
        value: panel.dlg.billingResetStockText
    }
    Loader {
        objectName: "resetButtonSlot"
        active: panel.buttonShown
        y: panel.stockY + 27
        width: panel.width
        height: 40
        sourceComponent: Component {
            Item {
                id: button
                objectName: "resetButton"
                width: panel.width
                height: 40
                enabled: panel.actionable && !panel.busy
                property real spinnerAngle: 0
                readonly property string label: WindowTexts.t(panel.pending ? "billing_reset_retry" : "billing_reset_use")
                readonly property real iconX: label !== "" ? Math.max((width - 34 - labelText.implicitWidth) * 0.5, 12)
                                                           : (width - 22) * 0.5
                readonly property real boxX: label !== "" ? iconX + 34 : 12
                opacity: (enabled || panel.resetBusy) ? 1 : 0.45
                function activate() { if (button.enabled) panel.dlg.billingActionClicked() }

                Rectangle {
                    objectName: "body"
                    anchors.fill: parent
                    radius: 15
                    color: touch.containsMouse ? ThemePalette.hoverFill : ThemePalette.surface
                    border.width: focusScope.activeFocus ? 1 : 0
                    border.color: ThemePalette.accent
                    Accessible.role: Accessible.Button
                    Accessible.name: button.label
                    Accessible.focusable: true
                    Accessible.onPressAction: button.activate()
                    BillingIcon {
                        objectName: "icon"
                        x: button.iconX
                        y: 9
                        width: 22
                        height: 22
                        name: "refresh"
                        color: ThemePalette.text
                        rotation: panel.resetBusy ? button.spinnerAngle : 0
                    }
                    Text {
                        id: labelText
                        objectName: "label"
                        x: button.boxX
                        width: Math.max(0, button.width - button.boxX - 12)
                        height: 40
                        text: button.label
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: 600
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: ThemePalette.text
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    FocusScope {
                        id: focusScope
                        anchors.fill: parent
                        enabled: button.enabled
                        activeFocusOnTab: true
                        Keys.onPressed: function (event) {
                            if (KeyRules.isActivation(event)) {
                                event.accepted = true
                                panel.dlg.billingActionClicked()
                            } else {
                                event.accepted = false
                            }
                        }
                    }
                    MouseArea {
                        id: touch
                        anchors.fill: parent
                        enabled: button.enabled
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            focusScope.forceActiveFocus(Qt.MouseFocusReason)
                            panel.dlg.billingActionClicked()
                        }
                    }
                }
                SpinAnimation {
                    target: button
                    property: "spinnerAngle"
                    spinning: panel.resetBusy
                }
            }
        }
    }
    Text {
        id: note
        objectName: "fullNote"
        visible: panel.noteShown
        y: panel.noteY
        width: panel.width
        text: WindowTexts.t("billing_reset_full")
        textFormat: Text.PlainText
        font.pixelSize: 13
        wrapMode: Text.WordWrap
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
