pragma Singleton
import QtQuick

// Compiled-in window texts: id -> [English, Russian]. The text language index picks the slot:
// 0 shows the ids themselves, 1 English, 2 Russian. A missing slot falls back to the id.
QtObject {
    id: texts

    // 0 ids, 1 "en", 2 "ru"
    property int languageIndex: 1
    readonly property var languageCodes: ["", "en", "ru"]
    readonly property var decimalSeparators: [".", ".", ","]
    readonly property string decimalSeparator: decimalSeparators[languageIndex] !== undefined
                                               ? decimalSeparators[languageIndex] : "."

    // Returns false (index unchanged) for a code that is not in the list.
    function select(code) {
        var i = languageCodes.indexOf(code)
        if (i < 0) {
            if (code === "en" || code === "")
                i = 0
            else
                return false
        }
        languageIndex = i
        return true
    }

    function format(pattern, args) {
        var out = ""
        var next = 0
        var i = 0
        while (i < pattern.length) {
            var c = pattern[i]
            if (c === "{" && pattern[i + 1] === "{") { out += "{"; i += 2; continue }
            if (c === "}" && pattern[i + 1] === "}") { out += "}"; i += 2; continue }
            if (c === "{") {
                var close = pattern.indexOf("}", i)
                if (close > i) {
                    var inner = pattern.substring(i + 1, close)
                    if (inner === "") {
                        out += (args && next < args.length) ? String(args[next]) : ""
                        next++
                        i = close + 1
                        continue
                    }
                    if (/^[0-9]+$/.test(inner)) {
                        var n = parseInt(inner, 10)
                        out += (args && n < args.length) ? String(args[n]) : ""
                        i = close + 1
                        continue
                    }
                }
            }
            out += c
            i++
        }
        return out
    }

    // The text of an entry in the current language; reading languageIndex makes every binding
    // that calls this follow a language switch.
    function t(id, args) {
        var idx = languageIndex
        var e = entries[id]
        var s
        if (e === undefined)
            s = id
        else if (idx === 1 || idx === 2)
            s = (e[idx - 1] !== undefined && e[idx - 1] !== null) ? e[idx - 1] : id
        else
            s = id
        if (s === undefined || s === null)
            return ""
        return format(s, args || [])
    }

    readonly property var entries: ({
        "support_has_reply": ["New reply", "Есть ответ"],
        "brand_wordmark": ["ZARNIK", "ЗАРНИК"],
        "downloading": ["Downloading · ", "Загрузка · "],
        "version": ["Version ", "Доступна версия "],
        "a_new_version_is_available": ["A new version is available", "Доступна новая версия"],
        "downloading_update": ["Downloading update: ", "Загрузка обновления: "],
        "retry_the_app_update": ["Retry the app update", "Повторить обновление приложения"],
        "update_the_app": ["Update the app", "Обновить приложение"],
        "update_download": ["Update download · ", "Загрузка обновления · "],
        "update_failed": ["Update failed", "Не удалось обновить"],
        "update_available": ["Update available", "Доступно обновление"],
        "app_update": ["App update", "Обновление приложения"],
        "try_again": ["Try again", "Повторить"],
        "install_update": ["Update", "Обновить"],
        "lte_mode": ["Russian LTE mode", "Режим LTE"],
        "current_device": ["This device", "Это устройство"],
        "disconnect_device": ["Disconnect device ", "Отключить устройство "],
        "loading_chat": ["Loading chat", "Загрузка чата"],
        "your_message": ["Your message", "Ваше сообщение"],
        "general": ["General", "Общее"],
        "tunnel": ["Tunnel", "Туннель"],
        "subscription": ["Subscription", "Подписка"],
        "updates": ["Updates", "Обновления"],
        "no_events_in_this_category_yet": ["No events in this category yet.\nNew entries will appear here.", "Пока нет событий в этой категории.\nНовые записи появятся здесь."],
        "log_entry": ["Log entry", "Запись журнала"],
        "save_a_report_from_all_log": ["Save a report from all log categories", "Сохранить отчёт по всем разделам журналов"],
        "creating_report": ["Creating report…", "Формируем отчёт…"],
        "create_report": ["Create report", "Сформировать отчёт"],
        "copy_all_logs": ["Copy all logs", "Копировать весь журнал"],
        "logs_copied": ["Copied", "Скопировано"],
        "copy": ["Copy", "Копировать"],
        "clear_logs": ["Clear logs", "Очистить журнал"],
        "logs_cleared": ["Cleared", "Очищено"],
        "clear": ["Clear", "Очистить"],
        "language": ["Language", "Язык"],
        "language_system": ["System default", "Как в системе"],
        "sign_in_code_label": ["Six-digit code", "Шестизначный код"],
        "Version {}": [undefined, undefined],
        "billing_loading": ["Loading payment options…", "Загружаем варианты оплаты…"],
        "billing_completed": ["Payment complete", "Оплата прошла"],
        "billing_payment_pending": ["Waiting for payment confirmation", "Ожидаем подтверждения оплаты"],
        "billing_payment_pending_hint": ["If you’ve already paid, check the payment status.", "Если вы уже оплатили заказ, проверьте статус оплаты."],
        "billing_unavailable": ["Couldn’t load payment options.", "Не удалось загрузить варианты оплаты."],
        "billing_continue_payment": ["Open payment", "Открыть оплату"],
        "billing_retry_payment": ["Retry payment", "Повторить оплату"],
        "billing_check_payment": ["Check payment", "Проверить оплату"],
        "billing_done": ["Done", "Готово"],
        "billing_try_again": ["Try again", "Попробовать ещё раз"],
        "billing_no_methods": ["No payment methods are available.", "Нет доступных способов оплаты."],
        "billing_balance_partial_hint": ["Select the balance card to use your funds toward this order and pay the difference.", "Выберите карточку баланса, чтобы использовать его и доплатить остаток."],
        "billing_renew_period": ["Renewal period", "Срок продления"],
        "billing_reset_next": ["Next renewal", "Следующее обновление"],
        "billing_reset_retry": ["Retry reset request", "Повторить запрос сброса"],
        "billing_reset_use": ["Use a reset", "Использовать сброс"],
        "billing_reset_full": ["Your full allowance is available. You can use a reset after using some traffic.", "Весь лимит доступен. Использовать сброс можно после расхода трафика."],
        "billing_reset_allowance": ["Monthly allowance", "Месячный лимит"],
        "billing_reset_remaining": ["Traffic remaining", "Осталось трафика"],
        "billing_reset_stock": ["Available resets", "Сбросов в запасе"],
        "billing_traffic_hint": ["Each purchase adds one reset to your reserve. One reset is used automatically when 100 MiB or less remains.", "Покупка добавит один сброс в запас. Когда останется 100 МиБ или меньше, один сброс применится автоматически."],
        "billing_order_total": ["Order total", "Стоимость заказа"],
        "billing_from_balance": ["From balance", "С баланса"],
        "billing_submitting": ["Creating payment…", "Создаём платёж…"],
        "billing_pay_shortfall": ["Pay the difference", "Доплатить"],
        "billing_reset_buy": ["Buy a reset", "Купить сброс"],
        "billing_pay_balance": ["Pay from balance", "Оплатить с баланса"],
        "billing_pay": ["Pay", "Оплатить"],
        "billing_payment_method": ["Payment method", "Способ оплаты"],
        "billing_to_pay_shortfall": ["Remaining to pay", "К доплате"],
        "billing_total": ["Total", "К оплате"],
        "billing_consent": ["By paying, you accept the", "При оплате вы принимаете"],
        "billing_terms": ["terms of service", "условия сервиса"],
        "billing_consent_and": ["and", "и"],
        "billing_privacy": ["privacy policy", "политику конфиденциальности"],
        "close": ["Close", "Закрыть"],
        "billing_reset_title": ["Reset allowlist limit", "Сброс лимита БС"],
        "billing_traffic_title": ["Order payment", "Оплата заказа"],
        "billing_purchase_title": ["Buy subscription", "Покупка подписки"],
        "billing_renew_title": ["Renew subscription", "Продление подписки"],
        "home": ["Home", "Главная"],
        "apps": ["Apps", "Приложения"],
        "support": ["Support", "Поддержка"],
        "settings": ["Settings", "Настройки"],
        "logs": ["Logs", "Логи"],
        "support_chat": ["Support chat", "Чат поддержки"],
        "lte_mode_short": ["Russian LTE", "LTE"],
        "for_mobile_networks": ["For mobile networks", "Для мобильной сети"],
        "buy_subscription": ["Buy", "Купить"],
        "import_subscription": ["Import subscription", "Импорт подписки"],
        "open_account": ["Open account", "Открыть аккаунт"],
        "manage_subscription": ["Manage subscription", "Управление подпиской"],
        "paste_subscription_link": ["Paste subscription link", "Вставить ссылку подписки"],
        "import_subscription_link": ["Add subscription", "Добавить подписку"],
        "subscription_link_field": ["Subscription link", "Ссылка подписки"],
        "renew": ["Renew", "Продлить"],
        "reset_allowlist_limit": ["Reset allowlist limit", "Сбросить лимит БС"],
        "subscription_refreshed": ["Subscription updated", "Подписка обновлена"],
        "refresh": ["Refresh", "Обновить"],
        "already_subscribed_link_your_account": ["Already subscribed? Link your account", "Уже есть подписка? Привязать аккаунт"],
        "limits": ["Limits", "Лимиты"],
        "what_is_this": ["What is this?", "Что это?"],
        "allowlist": ["WhiteList", "Белые списки"],
        "allowlist_explanation": ["If regular servers don't connect on mobile data, turn on Russian LTE on the Home screen. This mode uses your WhiteList data.", "Если обычные серверы не подключаются в мобильной сети, включите LTE на главном экране. Для этого режима используется трафик белых списков."],
        "allowlist_traffic_remaining": ["Data remaining", "Остаток трафика"],
        "devices": ["Devices", "Устройства"],
        "connect_to_the_service_to_load": ["Connect to the service to load devices.", "Для загрузки устройств требуется подключение к сервису."],
        "connected_devices_will_appear_here": ["Connected devices will appear here.", "Подключённые устройства появятся здесь."],
        "add_device": ["Add device", "Добавить устройство"],
        "faq_connect_body": ["Open Subscription. If you’ve already paid, sign in to the same account there; otherwise buy a subscription.\n\nThen, on the Home screen, choose a location under the round power button (a country or Automatic) and press the power button. When it says Connected, the VPN is ready.", "Откройте «Подписку». Если вы уже оплатили, войдите там в тот же аккаунт, иначе купите подписку.\n\nЗатем на главном экране выберите локацию под круглой кнопкой питания (страну или «Автоматически») и нажмите кнопку питания. Когда появится «Подключен», VPN готов к работе."],
        "faq_connect_question": ["How do I connect for the first time?", "Как подключиться в первый раз?"],
        "faq_routing_body": ["When you connect, the app applies the routing rules of the chosen location. So with a server outside Russia, a Russian bank’s site can use your regular connection while another site in the same browser goes through the VPN. The Russia and Russian LTE profiles have rules of their own. Smart routing is active as soon as you connect.", "При подключении приложение применяет правила маршрутизации выбранной локации. Поэтому с сервером за пределами России сайт российского банка может открываться через обычное подключение, а другой сайт в том же браузере — через VPN. У профилей «Россия» и «LTE» свои правила. Умная маршрутизация работает сразу после подключения."],
        "faq_routing_windows": ["The Apps section uses the subscription’s rules by default. To make an exception for a program, pick a routing option, add the app and reconnect.", "В разделе «Приложения» по умолчанию действуют правила подписки. Чтобы сделать исключение для программы, выберите вариант маршрутизации, добавьте приложение и переподключитесь."],
        "faq_routing_question": ["Why do some sites use my regular connection?", "Почему некоторые сайты открываются через обычное подключение?"],
        "faq_location_body": ["Pick the country on the Home screen and use Check ping: fewer milliseconds means a quicker response. Try a nearby location with a low ping and see whether the site loads faster.\n\nAutomatic lets the app choose a server for you. Switching locations is included in your subscription.", "Выберите страну на главном экране и нажмите «Проверить пинг»: чем меньше миллисекунд, тем быстрее отклик. Попробуйте ближайшую локацию с низким пингом и проверьте, быстрее ли открывается сайт.\n\nВ режиме «Автоматически» приложение само выберет сервер. Смена локаций входит в подписку."],
        "faq_location_question": ["Which location should I try if the VPN is slow?", "Какую локацию выбрать, если VPN работает медленно?"],
        "faq_troubleshoot_body": ["Check the expiry date in Subscription, use Refresh, try another location and disconnect any other VPN. Once Connected, try several sites to see whether only one is affected.\n\nIf the problem stays, go to Support, press Start chat and tell us the location, the network type and the error message.", "Проверьте срок действия в «Подписке», нажмите «Обновить», попробуйте другую локацию и отключите другие VPN. После подключения откройте несколько сайтов, чтобы понять, касается ли проблема только одного.\n\nЕсли проблема не исчезла, откройте «Поддержку», нажмите «Начать чат» и укажите локацию, тип сети и текст ошибки."],
        "faq_troubleshoot_windows": ["The paperclip in the chat sends a VPN report.", "Скрепка в чате отправляет VPN отчёт."],
        "faq_troubleshoot_question": ["What if the VPN won’t connect or a site won’t load?", "Что делать, если VPN не подключается или сайт не открывается?"],
        "faq_mobile_body": ["On a phone hotspot or a mobile modem, try another location. On restricted mobile networks in Russia, try Russian LTE on the Home screen: it uses a separate WhiteList data allowance and needs a paid subscription.", "При раздаче с телефона или через мобильный модем попробуйте другую локацию. В мобильных сетях России с ограничениями попробуйте «LTE» на главном экране: он использует отдельный лимит трафика белых списков и требует платной подписки."],
        "faq_mobile_windows": ["If that switch is hidden, turn on Show Russian LTE under Settings, Home screen.", "Если переключателя не видно, включите «Показывать LTE» в «Настройках», раздел «Главный экран»."],
        "faq_mobile_question": ["Why does the VPN work on Wi-Fi but not on mobile data?", "Почему VPN работает по Wi-Fi, но не работает в мобильной сети?"],
        "faq_group_connection": ["Connection", "Подключение"],
        "faq_account_body": ["Sign in the same way as when you bought the subscription: with the e-mail address for a website account, or, for a purchase in the bot, confirm with the same Telegram account. Your existing subscription carries over.", "Войдите тем же способом, каким покупали подписку: по адресу электронной почты для аккаунта на сайте, а при покупке в боте подтвердите вход тем же аккаунтом Telegram. Ваша подписка перенесётся."],
        "faq_account_windows": ["When the app shows No subscription, go to Subscription, Import subscription, and choose sign-in on the website, with Telegram or with a code. A one-time code comes from your account on the website, the bot or another signed-in device.", "Если приложение показывает «Нет подписки», откройте «Подписку», «Импорт подписки» и выберите вход на сайте, через Telegram или по коду. Одноразовый код можно получить в аккаунте на сайте, в боте или на другом устройстве, где выполнен вход."],
        "faq_account_linux": ["In Settings, select the account, then sign in on the website, with Telegram or with a one-time code.", "В «Настройках» выберите аккаунт и войдите на сайте, через Telegram или по одноразовому коду."],
        "faq_account_question": ["How do I use a subscription I bought on the website or in Telegram?", "Как пользоваться подпиской, купленной на сайте или в Telegram?"],
        "faq_devices_body": ["Subscription shows the device limit and the devices using it. When all slots are taken, remove a device you no longer use.\n\nIn the device list, use Add device. To sign in on another device, use Generate code, then on the new device choose sign-in with a code in the app and enter the six digits. The code grants account access once and expires after 10 minutes. Another compatible VPN client uses the QR code or the subscription link instead.", "В «Подписке» видно лимит устройств и устройства, которые его занимают. Если все слоты заняты, удалите устройство, которым больше не пользуетесь.\n\nВ списке устройств нажмите «Добавить устройство». Чтобы войти на другом устройстве, нажмите «Получить код», затем на новом устройстве выберите в приложении вход по коду и введите шесть цифр. Код даёт доступ к аккаунту один раз и действует 10 минут. Другой совместимый VPN-клиент вместо этого использует QR-код или ссылку подписки."],
        "faq_devices_question": ["How many devices can I use, and how do I add one?", "Сколько устройств можно подключить и как добавить новое?"],
        "faq_group_account": ["Account and devices", "Аккаунт и устройства"],
        "faq_traffic_body": ["Regular VPN traffic is unlimited with a paid subscription. A separate data allowance applies while Russian LTE is on for restricted mobile networks.", "С платной подпиской обычный VPN-трафик не ограничен. Отдельный лимит трафика действует, пока включён «LTE» для мобильных сетей с ограничениями."],
        "faq_traffic_windows": ["The remaining allowance is under Subscription, Limits, WhiteList.", "Остаток лимита — в «Подписке», раздел «Лимиты», «Белые списки»."],
        "faq_traffic_linux": ["Open Subscription to see the remaining allowance.", "Остаток лимита можно посмотреть в «Подписке»."],
        "faq_traffic_question": ["Is there a data limit?", "Есть ли ограничение трафика?"],
        "faq_trial_body": ["On zarnik.net you can try the VPN for three days for ₽10, paid through SBP (Russia’s Faster Payments System). The trial is available once, to users without an active subscription who haven’t had it before. After paying, sign in to the same account in the app.", "На zarnik.net можно попробовать VPN три дня за 10 ₽ с оплатой через СБП (Систему быстрых платежей). Пробный период доступен один раз пользователям без активной подписки, которые ещё не пользовались им. После оплаты войдите в приложении в тот же аккаунт."],
        "faq_trial_question": ["Can I try the VPN first?", "Можно ли сначала попробовать VPN?"],
        "faq_renew_windows": ["Open Subscription and use Buy for a new subscription or Renew for an existing one.", "Откройте «Подписку» и нажмите «Купить» для новой подписки или «Продлить» для текущей."],
        "faq_renew_linux": ["Open Subscription → Manage subscription.", "Откройте «Подписку» → «Управление подпиской»."],
        "faq_renew_body": ["Choosing a subscription term shows its total price and the payment methods available. The expiry date updates once the payment is confirmed. For help with switching off automatic renewal from your account balance, contact support in the app.", "При выборе срока подписки видны итоговая цена и доступные способы оплаты. Дата окончания обновится, когда оплата будет подтверждена. Если нужна помощь с отключением автопродления с баланса аккаунта, напишите в поддержку в приложении."],
        "faq_renew_question": ["How much does a subscription cost, and how do I renew?", "Сколько стоит подписка и как её продлить?"],
        "faq_payment_body": ["Check the payment’s status under Payments in your account on the website, make sure the app is signed in to that account and refresh Subscription.\n\nIf access is still missing, send the payment reference, date, amount and payment method in the support chat, and wait for the first payment to be checked before paying again.", "Проверьте статус платежа в разделе «Платежи» вашего аккаунта на сайте, убедитесь, что в приложении выполнен вход в этот аккаунт, и обновите «Подписку».\n\nЕсли доступа всё ещё нет, отправьте в чат поддержки номер платежа, дату, сумму и способ оплаты и дождитесь проверки первого платежа, прежде чем платить снова."],
        "faq_payment_question": ["I paid, but my subscription hasn’t updated. What should I do?", "Я оплатил, но подписка не обновилась. Что делать?"],
        "faq_refund_body": ["Open Support, press Start chat, explain the reason and give the payment reference from your online payment history with the date, amount and payment method. Support checks eligibility and the amount under the terms of service. You can leave out card details.", "Откройте «Поддержку», нажмите «Начать чат», объясните причину и укажите номер платежа из истории онлайн-платежей, дату, сумму и способ оплаты. Поддержка проверит право на возврат и сумму по условиям сервиса. Данные карты указывать не нужно."],
        "faq_refund_question": ["How do I request a refund?", "Как вернуть деньги?"],
        "faq_group_billing": ["Subscription and payments", "Подписка и оплата"],
        "start_chat": ["Start chat", "Начать чат"],
        "help_center": ["Help center", "Центр помощи"],
        "message_us_for_help_with_your": ["Message us for help with your connection or subscription.", "Напишите нам, если нужна помощь с подключением или подпиской."],
        "frequently_asked_questions": ["Frequently asked questions", "Частые вопросы"],
        "connect_to_the_service_to_message": ["Connect to the service to message support.", "Подключитесь к сервису, чтобы написать в поддержку."],
        "send_us_a_message_and_we": ["Send us a message and we'll help.", "Напишите нам, и мы поможем."],
        "support_attachments": ["Attachments", "Вложения"],
        "vpn_report": ["VPN report", "VPN отчёт"],
        "send_message": ["Send message", "Отправить сообщение"],
        "selected": [", selected", ", выбрано"],
        "all_apps_use_your_subscription_routing": ["All apps use your subscription routing rules.", "Все приложения используют правила подписки."],
        "use_subscription_rules": ["Use subscription rules", "По общим правилам"],
        "selected_apps_connect_directly_other_apps": ["Selected apps connect directly. Other apps use your subscription routing rules.", "Выбранные приложения подключаются напрямую. Для остальных действуют правила подписки."],
        "bypass_vpn_for_selected_apps": ["Bypass VPN for selected apps", "Выбранные приложения без VPN"],
        "selected_apps_use_your_subscription_routing": ["Selected apps use your subscription routing rules. Other apps connect directly.", "Правила подписки действуют только для выбранных приложений. Остальные подключаются напрямую."],
        "vpn_for_selected_apps_only": ["VPN for selected apps only", "VPN только для выбранных"],
        "bypass_list": ["Bypass list", "Список без VPN"],
        "vpn_list": ["VPN list", "Список через VPN"],
        "add_app": ["Add app", "Добавить приложение"],
        "apps_using_vpn": ["Apps using VPN", "Приложения через VPN"],
        "apps_bypassing_vpn": ["Apps bypassing VPN", "Приложения без VPN"],
        "reconnect_the_vpn_to_apply_your": ["Reconnect the VPN to apply your changes.", "Переподключите VPN, чтобы применить изменения."],
        "the_list_is_empty_apps_connect": ["The list is empty. Apps connect directly until you add one to use the VPN.", "Пока список пуст, приложения подключаются напрямую. Добавьте приложение, которое должно использовать VPN."],
        "add_an_app_to_set_a": ["Add an app to set a separate connection rule for it.", "Добавьте приложение, чтобы настроить для него отдельное подключение."],
        "remove_prefix": ["Remove ", "Удалить "],
        "remove_from_list_suffix": [" from the list: ", " из списка: "],
        "app_routing": ["App routing", "Подключение приложений"],
        "system": ["System", "Авто"],
        "light": ["Light", "Светлая"],
        "dark": ["Dark", "Тёмная"],
        "startup_and_protection": ["Startup and protection", "Запуск и защита"],
        "launch_at_windows_sign_in": ["Start when you sign in to Windows", "Запускать при входе в Windows"],
        "kill_switch_inactive": ["Protection is inactive. Connect the VPN or turn off Kill Switch.", "Защита не активна. Подключите VPN или выключите Kill Switch."],
        "block_internet_without_vpn": ["Block internet without VPN", "Блокировать интернет без VPN"],
        "show_lte_card": ["Show Russian LTE", "Показывать LTE"],
        "home_screen": ["Home screen", "Главный экран"],
        "orbit_app_icons": ["Orbiting app icons", "Иконки на орбите"],
        "show_logs_section": ["Show Logs section", "Показать раздел логов"],
        "appearance": ["Appearance", "Оформление"],
        "more": ["More", "Ещё"],
        "share_with_a_friend": ["Share with a friend", "Поделиться с другом"],
        "telegram_channel": ["Telegram channel", "Telegram-канал"],
        "about_the_app": ["About the app", "О приложении"],
        "made_with": ["Made with", "Сделано на"],
        "version_117": ["Version ", "Версия "],
        "you_re_signed_in": ["You're signed in", "Вы вошли в аккаунт"],
        "loading_processes": ["Loading processes…", "Загружаем процессы…"],
        "no_processes_available": ["No processes available", "Нет доступных процессов"],
        "no_results_found": ["No results found", "Ничего не найдено"],
        "refresh_processes": ["Refresh processes", "Обновить список процессов"],
        "choose_an_exe_file": ["Choose an .exe file…", "Выбрать файл .exe…"],
        "search_by_name_or_path": ["Search by name or path", "Поиск по имени или пути"],
        "loading_account_139": ["Loading account…", "Загрузка аккаунта…"],
        "device_subscription_unavailable": ["An active subscription is required to add a device.", "Для добавления устройства нужна действующая подписка."],
        "device_subscription_import_help": ["Scan the QR code in your VPN client or paste the subscription link there. The new device uses one slot on your subscription.", "Отсканируйте QR-код в VPN-клиенте на новом устройстве или вставьте туда ссылку подписки. Устройство займёт один слот вашей подписки."],
        "device_subscription_copied": ["Link copied", "Ссылка скопирована"],
        "device_code_copied": ["Code copied", "Код скопирован"],
        "device_code_copy": ["Copy code", "Копировать код"],
        "device_code_generate": ["Generate code", "Получить код"],
        "device_code_generate_new": ["Generate new code", "Сгенерировать новый код"],
        "device_code_account_warning": ["This code gives access to your account on another device. It is single-use and valid for 10 minutes.", "Код даёт доступ к вашему аккаунту на другом устройстве. Он одноразовый и действует 10 минут."],
        "copy_subscription_link": ["Copy link", "Копировать ссылку"],
        "disconnect_device_132": ["Disconnect device", "Отключить устройство"],
        "cancel": ["Cancel", "Отмена"],
        "disconnect_device_prefix": ["“", "Устройство «"],
        "disconnect_device_suffix": ["” will be removed from your subscription.", "» будет отвязано от подписки."],
        "no_matching_locations": ["No matching locations", "Локации не найдены"],
        "loading_locations": ["Loading locations…", "Загружаем локации…"],
        "locations_will_appear_when_you_link": ["Locations will appear when you link a subscription.", "Локации появятся после подключения подписки."],
        "checking_ping": ["Checking ping", "Проверяем пинг"],
        "ping_checked": ["Ping checked", "Пинг проверен"],
        "check_ping": ["Check ping", "Проверить пинг"],
        "servers_refreshed": ["Servers refreshed", "Серверы обновлены"],
        "refresh_servers": ["Refresh servers", "Обновить серверы"],
        "search_countries": ["Search countries", "Поиск страны"],
        "load_account": ["Load account", "Загрузить аккаунт"],
        "website_and_telegram_linked": ["Website and Telegram linked", "Сайт и Telegram привязаны"],
        "telegram_linked": ["Telegram linked", "Telegram привязан"],
        "website_account_linked": ["Website account linked", "Аккаунт сайта привязан"],
        "your_account_is_ready_link_your": ["Your account is ready. Link your website account or Telegram to recover access on another device.", "Ваш аккаунт уже создан. Привяжите сайт или Telegram, чтобы восстановить доступ на другом устройстве."],
        "website_linked": ["Website account linked", "Сайт привязан"],
        "sign_in_on_the_website": ["Sign in on the website", "Войти через сайт"],
        "link_website": ["Link website account", "Привязать сайт"],
        "sign_in_with_telegram": ["Sign in with Telegram", "Войти через Telegram"],
        "link_telegram": ["Link Telegram", "Привязать Telegram"],
        "link_a_website_account": ["Link a website account", "Привязать аккаунт сайта"],
        "sign_in_with_code": ["Sign in with a code", "Войти по коду"],
        "sign_in_code_checking": ["Checking code…", "Проверяем код…"],
        "sign_in_code_help": ["Enter the six-digit code.", "Введите шестизначный код."],
        "sign_out": ["Sign out", "Выйти из аккаунта"],
        "delete_account": ["Delete account", "Удалить аккаунт"],
        "delete_account_request_action": ["Prepare request", "Подготовить запрос"],
        "delete_account_confirm_body": ["Support will handle the request to delete your account and associated data. The chat will open with a message you can review and send.", "Поддержка обработает запрос на удаление аккаунта и связанных с ним данных. Откроется чат с готовым сообщением, которое можно проверить и отправить."],
        "sign_out_confirm_body": ["You’ll sign out on this device. You can sign in again with your linked website or Telegram account.", "Вы выйдете из аккаунта на этом устройстве. Войти снова можно через привязанный сайт или Telegram."],
        "third_party_licenses": ["Third-party licenses", "Лицензии сторонних компонентов"],
        "application_licenses_detail": ["C++, Qt, Boost, OpenSSL, ICU, fonts, icons and other dependencies", "C++, Qt, Boost, OpenSSL, ICU, шрифты, иконки и другие зависимости"],
        "application_licenses": ["App, libraries and assets", "Приложение, библиотеки и ресурсы"],
        "network_licenses_detail": ["Zarnik proxy engine, Linux TUN driver, C++, GeoIP and GeoSite lists", "Прокси-движок Zarnik, драйвер TUN в Linux, C++, списки GeoIP и GeoSite"],
        "network_licenses": ["Core and networking components", "Ядро и сетевые компоненты"],
        "license_file_unavailable": ["Could not open the license file.", "Не удалось открыть файл лицензий."],
        "back_to_devices": ["Back to devices", "Назад к устройствам"],
        "back_to_about": ["Back to About", "Назад к информации о приложении"],
        "running_processes": ["Running processes", "Запущенные процессы"],
        "disconnect_this_device": ["Disconnect this device?", "Отключить устройство?"],
        "locations": ["Locations", "Локации"],
        "delete_account_confirm_title": ["Delete account?", "Удалить аккаунт?"],
        "sign_out_confirm_title": ["Sign out?", "Выйти из аккаунта?"],
        "account": ["Account", "Аккаунт"],
        "zapret_stop": ["Stop Zapret", "Выгрузить Zapret"],
        "zapret_connect_anyway": ["Connect anyway", "Подключиться всё равно"],
        "zapret_continue": ["Continue", "Продолжить"],
        "zapret_conflict_title": ["Zapret detected", "Обнаружен Zapret"],
        "zapret_conflict_description": ["Zapret may interfere with your VPN connection.", "Zapret может мешать подключению к VPN."],
        "app_name": ["ZARNIK! VPN", "ЗАРНИК! VPN"],
        "automatic": ["Automatic", "Автоматически"],
        "loading_account": ["Loading account…", "Загрузка аккаунта…"],
        "reconnecting": ["Reconnecting…", "Переподключение…"],
        "disconnect_vpn": ["Disconnect VPN", "Отключить VPN"],
        "connect_vpn": ["Connect VPN", "Подключить VPN"],
        "connected": ["CONNECTED", "ПОДКЛЮЧЕН"]
    })
}
