import QtQuick
import Zarnik

// The other platform's thin overlay scroll bar of the account page and its confirmation.
LocationsThinScrollBar {
    objectName: "AccountPageScrollBar"
}
