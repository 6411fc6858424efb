import QtQuick
import QtQuick.Window

Window {
    id: root
    width: 1100
    height: 720
    visible: true
    title: "Zarnik VPN"
}
