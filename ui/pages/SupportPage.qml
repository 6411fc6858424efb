import QtQuick
import Zarnik

// Main page host; the page's own content comes later.
Item {
    objectName: "SupportPage"
    // the MainWindow root: the page reads its properties and raises its callbacks
    property var win
}
