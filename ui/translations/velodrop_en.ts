<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>TAboutF</name>
    <message>
        <location filename="../AboutForm.cpp" line="+18"/>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>Менеджер закачек, отличающийся высокой скоростью</source>
        <translation>A download manager built for speed</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Версия 1.3</source>
        <translation>Version 1.3</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Автор программы - команда Velodrop</source>
        <translation>Written by the Velodrop team</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>ICQ: нет</source>
        <translation>ICQ: none</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>Команда Velodrop, 2008</source>
        <translation>The Velodrop team, 2008</translation>
    </message>
</context>
<context>
    <name>TDesktopShell</name>
    <message>
        <location filename="../DesktopShell.cpp" line="+69"/>
        <source>Загрузки ещё идут. Оставить их в трее?</source>
        <translation>Downloads are still running. Keep them running in the tray?</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Показать</source>
        <translation>Show</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Выход</source>
        <translation>Quit</translation>
    </message>
    <message>
        <location line="+132"/>
        <source>Velodrop: загружается %1, %2 из %3</source>
        <translation>Velodrop: %1 downloading, %2 of %3</translation>
    </message>
    <message>
        <source>Список загрузок не сохранён</source>
        <translation>The list of downloads is not saved</translation>
    </message>
    <message>
        <source>Адрес не принят</source>
        <translation>Address refused</translation>
    </message>
    <message>
        <source>Настройки...</source>
        <translation>Settings...</translation>
    </message>
    <message>
        <source>Добавить загрузку...</source>
        <translation>Add download...</translation>
    </message>
    <message>
        <source>Список загрузок прочитан не весь</source>
        <translation>The list of downloads was not read whole</translation>
    </message>
</context>
<context>
    <name>TDownloadList</name>
    <message>
        <source>больше 16 МиБ</source>
        <translation>more than 16 MiB</translation>
    </message>
    <message>
        <source>Пустой адрес</source>
        <translation>An empty address</translation>
    </message>
    <message>
        <location filename="../../manager/DownloadList.cpp" line="+37"/>
        <source>ожидает</source>
        <translation>waiting</translation>
    </message>
    <message>
        <source>начнётся в %1</source>
        <translation>starts at %1</translation>
    </message>
    <message>
        <source>ожидает свободного соединения с %1</source>
        <translation>waiting for a free connection to %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>загружается</source>
        <translation>downloading</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>приостановлено</source>
        <translation>paused</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>готово</source>
        <translation>done</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>ошибка</source>
        <translation>failed</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>ошибка: %1</source>
        <translation>failed: %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>файл отсутствует</source>
        <translation>file missing</translation>
    </message>
    <message>
        <location line="+107"/>
        <source>Уже в списке: %1</source>
        <translation>Already in the list: %1</translation>
    </message>
    <message>
        <location line="+79"/>
        <source>Не удалось удалить %1</source>
        <translation>Cannot delete %1</translation>
    </message>
    <message>
        <source>папка не разрешена</source>
        <translation>folder not allowed</translation>
    </message>
    <message>
        <source>имя файла не разрешено</source>
        <translation>file name not allowed</translation>
    </message>
    <message>
        <source>Не удалён %1: это не файл этой загрузки</source>
        <translation>Not deleted %1: it is not the file this download made</translation>
    </message>
    <message>
        <source>Адреса «%1:» не скачиваются: %2</source>
        <translation>“%1:” addresses are not downloaded: %2</translation>
    </message>
    <message>
        <source>повтор через %1 с (%2 из %3)</source>
        <translation>retrying in %1 s (%2 of %3)</translation>
    </message>
    <message>
        <source>нет данных %1 с</source>
        <translation>stalled for %1 s</translation>
    </message>
    <message>
        <source>нужен вход</source>
        <translation>needs login</translation>
    </message>
    <message>
        <source>сертификат не проверен: %1</source>
        <translation>certificate not verified: %1</translation>
    </message>
    <message>
        <source>%1: нет в файле контрольных сумм</source>
        <translation>%1: not listed in the checksum file</translation>
    </message>
    <message>
        <source>%1 уже сохранён: проверка идёт, пока файл пишется</source>
        <translation>%1 is saved already: the check runs while a file is written</translation>
    </message>
</context>
<context>
    <name>TDownloadListModel</name>
    <message>
        <source>зеркала: %1</source>
        <translation>mirrors: %1</translation>
    </message>
    <message>
        <location filename="../../manager/DownloadListModel.cpp" line="+124"/>
        <source>/с</source>
        <translation>/s</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>Имя</source>
        <translation>Name</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Размер</source>
        <translation>Size</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Прогресс</source>
        <translation>Progress</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Скорость</source>
        <translation>Speed</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Осталось</source>
        <translation>Time left</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Состояние</source>
        <translation>State</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Добавлено</source>
        <translation>Added</translation>
    </message>
    <message>
        <source>своё ограничение: %1 КиБ/с</source>
        <translation>its own limit: %1 KiB/s</translation>
    </message>
</context>
<context>
    <name>TDownloadsF</name>
    <message>
        <location filename="../DownloadsForm.cpp" line="+64"/>
        <source>Загрузки — Velodrop</source>
        <translation>Downloads — Velodrop</translation>
    </message>
    <message>
        <location line="+29"/>
        <source>Удалить загрузку из списка. Удалить и её файл?</source>
        <translation>Remove the download from the list. Delete its file too?</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Удалить загрузки (%1) из списка. Удалить и их файлы?</source>
        <translation>Remove %1 downloads from the list. Delete their files too?</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Удалить с файлами</source>
        <translation>Delete files too</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Оставить файлы</source>
        <translation>Keep files</translation>
    </message>
    <message>
        <location line="+66"/>
        <source>Добавить из буфера</source>
        <translation>Add from clipboard</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Пауза</source>
        <translation>Pause</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Продолжить</source>
        <translation>Resume</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Удалить</source>
        <translation>Remove</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Открыть файл</source>
        <translation>Open file</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Открыть папку</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Копировать адрес</source>
        <translation>Copy address</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Выше</source>
        <translation>Up</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Ниже</source>
        <translation>Down</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Ограничить скорость...</source>
        <translation>Limit speed...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Приостановить все</source>
        <translation>Pause all</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Продолжить все</source>
        <translation>Resume all</translation>
    </message>
    <message>
        <source>Удалённое управление...</source>
        <translation>Remote control...</translation>
    </message>
    <message>
        <location line="+59"/>
        <source>Ограничение скорости, КиБ/с (0 — нет):</source>
        <translation>Speed limit, KiB/s (0: none):</translation>
    </message>
    <message>
        <source>Поиск по имени и адресу</source>
        <translation>Search by name and address</translation>
    </message>
    <message>
        <source>Поиск</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Все</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Загружаются</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>Ожидают</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>Приостановлены</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>Готовы</source>
        <translation>Finished</translation>
    </message>
    <message>
        <source>С ошибкой</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>Показывать</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>&amp;Найти:</source>
        <translation>&amp;Find:</translation>
    </message>
    <message>
        <source>&amp;Показывать:</source>
        <translation>&amp;Show:</translation>
    </message>
    <message>
        <source>&amp;Ограничение скорости для всех, КиБ/с (0 — нет):</source>
        <translation>&amp;Speed limit for all, KiB/s (0: none):</translation>
    </message>
    <message>
        <source>Начать сейчас</source>
        <translation>Start now</translation>
    </message>
    <message>
        <source>Убрать готовые</source>
        <translation>Clear finished</translation>
    </message>
    <message>
        <source>Сертификат %1 не прочитан: %2</source>
        <translation>The certificate of %1 was not read: %2</translation>
    </message>
    <message>
        <source>Проверить по файлу контрольных сумм...</source>
        <translation>Check against a checksum file...</translation>
    </message>
    <message>
        <source>Файл контрольных сумм</source>
        <translation>Checksum file</translation>
    </message>
    <message>
        <source>%1 — не файл контрольных сумм: %2</source>
        <translation>%1 is no checksum file: %2</translation>
    </message>
    <message>
        <source>Проверяются по контрольной сумме, пока пишутся: %1</source>
        <translation>Checked against their checksums as they are written: %1</translation>
    </message>
    <message>
        <source>Категория</source>
        <translation>Category</translation>
    </message>
    <message>
        <source>Все категории</source>
        <translation>All categories</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="+216"/>
        <source>Адрес закачки:</source>
        <translation>Address:</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Старт</source>
        <translation>Start</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Стоп</source>
        <translation>Stop</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Скорость:</source>
        <translation>Speed:</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Прошло:</source>
        <translation>Elapsed:</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Загружено:</source>
        <translation>Received:</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Осталось:</source>
        <translation>Left:</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Адрес:</source>
        <translation>URL:</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Статус:</source>
        <translation>Status:</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Не начато</source>
        <translation>Not started</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Просмотр информации о программе</source>
        <translation>About this program</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Папка закачек</source>
        <translation>Folder</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Директория сохранения всех скачанных файлов</source>
        <translation>The folder all downloads are saved in</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Загрузки</source>
        <translation>Downloads</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Список загрузок (Ctrl+J)</source>
        <translation>The list of downloads (Ctrl+J)</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Размер:</source>
        <translation>Block:</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Нет</source>
        <translation>None</translation>
    </message>
    <message>
        <location line="+44"/>
        <source>Статус: </source>
        <translation>Status: </translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Ошибки: </source>
        <translation>Errors: </translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Сохраняется в: </source>
        <translation>Saving to: </translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Скачивание с: </source>
        <translation>Downloading from: </translation>
    </message>
    <message>
        <location line="+14"/>
        <source>Выберите папку для всех закачек</source>
        <translation>Choose the folder for all downloads</translation>
    </message>
    <message>
        <location line="+150"/>
        <source>Уже скачивается: </source>
        <translation>Already downloading: </translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Соединение...</source>
        <translation>Connecting...</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>Закачка остановлена</source>
        <translation>Download stopped</translation>
    </message>
    <message>
        <location line="+60"/>
        <source>Закачка завершена...</source>
        <translation>Download complete...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Закачка завершена!</source>
        <translation>Download complete!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Закачка завершена</source>
        <translation>Download complete</translation>
    </message>
    <message>
        <source>Адрес закачки</source>
        <translation>Download address</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Прогресс</source>
        <translation>Progress</translation>
    </message>
</context>
<context>
    <name>TNotifier</name>
    <message>
        <location line="+5"/>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Открыть папку</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>%1, %2, в папке %3</source>
        <translation>%1, %2, in %3</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Загрузка завершена</source>
        <translation>Download finished</translation>
    </message>
    <message>
        <source>Ошибка загрузки</source>
        <translation>Download failed</translation>
    </message>
    <message>
        <source>Загрузок завершено: %1</source>
        <translation>%1 downloads finished</translation>
    </message>
    <message>
        <source>из них с ошибкой: %1</source>
        <translation>%1 of them failed</translation>
    </message>
</context>
<context>
    <name>TRemoteSettingsF</name>
    <message>
        <source>Удалённое управление — Velodrop</source>
        <translation>Remote control — Velodrop</translation>
    </message>
    <message>
        <source>Принимать загрузки от расширений браузеров и клиентов aria2 (JSON-RPC)</source>
        <translation>Take downloads from browser extensions and aria2 clients (JSON-RPC)</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Секрет</source>
        <translation>Secret</translation>
    </message>
    <message>
        <source>Показать</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Новый секрет</source>
        <translation>New secret</translation>
    </message>
    <message>
        <source>Разрешённые страницы</source>
        <translation>Allowed pages</translation>
    </message>
    <message>
        <source>Разрешённые папки</source>
        <translation>Allowed folders</translation>
    </message>
    <message>
        <source>Порт:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>Секрет:</source>
        <translation>Secret:</translation>
    </message>
    <message>
        <source>Разрешённые страницы:</source>
        <translation>Allowed pages:</translation>
    </message>
    <message>
        <source>Разрешённые папки:</source>
        <translation>Allowed folders:</translation>
    </message>
    <message>
        <source>Адрес:</source>
        <translation>Address:</translation>
    </message>
    <message>
        <source>Только с этого компьютера. Расширения браузеров разрешены всегда; другие страницы — только перечисленные (через «;»). Изменения действуют сразу.</source>
        <translation>From this computer only. Browser extensions are always allowed; other pages only those listed (separated by “;”). Changes take effect at once.</translation>
    </message>
    <message>
        <source>Разрешённая страница — одна страница, не «*».</source>
        <translation>An allowed page names one site, not “*”.</translation>
    </message>
</context>
<context>
    <name>TSettingsF</name>
    <message>
        <source>Настройки — Velodrop</source>
        <translation>Settings — Velodrop</translation>
    </message>
    <message>
        <source>Папка закачек</source>
        <translation>Download folder</translation>
    </message>
    <message>
        <source>Выбрать...</source>
        <translation>Choose...</translation>
    </message>
    <message>
        <source>Загрузок одновременно</source>
        <translation>Downloads at once</translation>
    </message>
    <message>
        <source>Соединений на загрузку</source>
        <translation>Connections per download</translation>
    </message>
    <message>
        <source>Ограничение скорости для всех</source>
        <translation>Speed limit for all</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>Прокси-сервер</source>
        <translation>Proxy server</translation>
    </message>
    <message>
        <source>Порт прокси-сервера</source>
        <translation>Proxy port</translation>
    </message>
    <message>
        <source>порт</source>
        <translation>port</translation>
    </message>
    <message>
        <source>спрашивать</source>
        <translation>ask</translation>
    </message>
    <message>
        <source>да</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>Оставлять загрузки в трее</source>
        <translation>Keep downloads running in the tray</translation>
    </message>
    <message>
        <source>Продолжать незавершённые загрузки при запуске</source>
        <translation>Resume unfinished downloads at start</translation>
    </message>
    <message>
        <source>Язык</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Сообщать о завершённых загрузках</source>
        <translation>Notify when downloads end</translation>
    </message>
    <message>
        <source>&amp;Папка закачек:</source>
        <translation>Download &amp;folder:</translation>
    </message>
    <message>
        <source>&amp;Загрузок одновременно:</source>
        <translation>Downloads at &amp;once:</translation>
    </message>
    <message>
        <source>&amp;Соединений на загрузку:</source>
        <translation>&amp;Connections per download:</translation>
    </message>
    <message>
        <source>&amp;Ограничение для всех, КиБ/с (0 — нет):</source>
        <translation>Speed &amp;limit for all, KiB/s (0: none):</translation>
    </message>
    <message>
        <source>П&amp;рокси-сервер:</source>
        <translation>&amp;Proxy server:</translation>
    </message>
    <message>
        <source>Оставлять загрузки в &amp;трее:</source>
        <translation>Keep downloads in the &amp;tray:</translation>
    </message>
    <message>
        <source>&amp;Язык (со следующего запуска):</source>
        <translation>L&amp;anguage (from the next start):</translation>
    </message>
    <message>
        <source>Папка закачек — полный путь, от «/».</source>
        <translation>The download folder is a full path, from "/".</translation>
    </message>
    <message>
        <source>Папку %1 не удалось создать.</source>
        <translation>The folder %1 cannot be made.</translation>
    </message>
    <message>
        <source>Прокси-сервер — имя или адрес узла, без схемы и пути.</source>
        <translation>The proxy server is a host's name or address, without a scheme or a path.</translation>
    </message>
    <message>
        <source>Соединений с одним сервером</source>
        <translation>Connections to one server</translation>
    </message>
    <message>
        <source>без ограничения</source>
        <translation>no limit</translation>
    </message>
    <message>
        <source>Сервер</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Соединений</source>
        <translation>Connections</translation>
    </message>
    <message>
        <source>КиБ/с</source>
        <translation>KiB/s</translation>
    </message>
    <message>
        <source>Агент</source>
        <translation>User agent</translation>
    </message>
    <message>
        <source>Referer</source>
        <translation>Referer</translation>
    </message>
    <message>
        <source>Правила для серверов</source>
        <translation>Rules for servers</translation>
    </message>
    <message>
        <source>Добавить сервер</source>
        <translation>Add server</translation>
    </message>
    <message>
        <source>Убрать сервер</source>
        <translation>Remove server</translation>
    </message>
    <message>
        <source>Соединений с &amp;одним сервером:</source>
        <translation>Connections to &amp;one server:</translation>
    </message>
    <message>
        <source>Пра&amp;вила для серверов (и их поддоменов):</source>
        <translation>Rules for ser&amp;vers (and their subdomains):</translation>
    </message>
    <message>
        <source>Сервер в строке %1 — имя узла, без схемы и пути.</source>
        <translation>The server in row %1 is a host name, without a scheme or a path.</translation>
    </message>
    <message>
        <source>Для %1: соединений от 0 до 64, скорость — КиБ/с от 0.</source>
        <translation>For %1: connections from 0 to 64, a speed in KiB/s from 0.</translation>
    </message>
    <message>
        <source>Расписание</source>
        <translation>Schedule</translation>
    </message>
    <message>
        <source>ничего</source>
        <translation>nothing</translation>
    </message>
    <message>
        <source>выйти</source>
        <translation>quit</translation>
    </message>
    <message>
        <source>выполнить команду</source>
        <translation>run a command</translation>
    </message>
    <message>
        <source>Когда список опустеет</source>
        <translation>When the list is empty</translation>
    </message>
    <message>
        <source>команда</source>
        <translation>command</translation>
    </message>
    <message>
        <source>Команда, когда список опустеет</source>
        <translation>Command when the list is empty</translation>
    </message>
    <message>
        <source>&amp;Расписание (окно в строке):</source>
        <translation>&amp;Schedule (a window a line):</translation>
    </message>
    <message>
        <source>Когда список &amp;опустеет:</source>
        <translation>When the list is &amp;empty:</translation>
    </message>
    <message>
        <source>Расписание: %1</source>
        <translation>Schedule: %1</translation>
    </message>
    <message>
        <source>Какую команду выполнить, когда список опустеет?</source>
        <translation>Which command is run when the list is empty?</translation>
    </message>
</context>
<context>
    <name>TAddDownloadF</name>
    <message>
        <source>Добавить загрузку — Velodrop</source>
        <translation>Add download — Velodrop</translation>
    </message>
    <message>
        <source>Адреса</source>
        <translation>Addresses</translation>
    </message>
    <message>
        <source>Адрес, по одному в строке, или файл .meta4</source>
        <translation>An address a line, or a .meta4 file</translation>
    </message>
    <message>
        <source>Metalink...</source>
        <translation>Metalink...</translation>
    </message>
    <message>
        <source>Открыть документ Metalink</source>
        <translation>Open a Metalink document</translation>
    </message>
    <message>
        <source>Документ Metalink</source>
        <translation>Metalink document</translation>
    </message>
    <message>
        <source>Metalink (*.meta4)</source>
        <translation>Metalink (*.meta4)</translation>
    </message>
    <message>
        <source>больше 16 МиБ</source>
        <translation>more than 16 MiB</translation>
    </message>
    <message>
        <source>Папка</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>Выбрать...</source>
        <translation>Choose...</translation>
    </message>
    <message>
        <source>как назовёт сервер</source>
        <translation>as the server names it</translation>
    </message>
    <message>
        <source>Имя файла</source>
        <translation>File name</translation>
    </message>
    <message>
        <source>как для всех</source>
        <translation>as for all</translation>
    </message>
    <message>
        <source>Соединений</source>
        <translation>Connections</translation>
    </message>
    <message>
        <source>Не начинать сразу</source>
        <translation>Do not start yet</translation>
    </message>
    <message>
        <source>&amp;Адреса:</source>
        <translation>&amp;Addresses:</translation>
    </message>
    <message>
        <source>&amp;Папка:</source>
        <translation>&amp;Folder:</translation>
    </message>
    <message>
        <source>&amp;Имя файла:</source>
        <translation>File &amp;name:</translation>
    </message>
    <message>
        <source>&amp;Соединений:</source>
        <translation>&amp;Connections:</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Нет адреса.</source>
        <translation>No address.</translation>
    </message>
    <message>
        <source>Папка — полный путь, от «/».</source>
        <translation>The folder is a full path, from "/".</translation>
    </message>
    <message>
        <source>Папку %1 не удалось создать.</source>
        <translation>The folder %1 cannot be made.</translation>
    </message>
    <message>
        <source>sha-256=… (необязательно)</source>
        <translation>sha-256=… (optional)</translation>
    </message>
    <message>
        <source>Ожидаемая контрольная сумма</source>
        <translation>Expected checksum</translation>
    </message>
    <message>
        <source>&amp;Контрольная сумма:</source>
        <translation>Expected &amp;checksum:</translation>
    </message>
    <message>
        <source>Контрольная сумма — sha-256=HEX или sha-512=HEX.</source>
        <translation>The checksum is sha-256=HEX or sha-512=HEX.</translation>
    </message>
    <message>
        <source>Начать в</source>
        <translation>Start at</translation>
    </message>
    <message>
        <source>Время начала</source>
        <translation>Start time</translation>
    </message>
</context>
<context>
    <name>TLoginF</name>
    <message>
        <source>Вход — Velodrop</source>
        <translation>Login — Velodrop</translation>
    </message>
    <message>
        <source>Сервер %1 просит войти, чтобы отдать
%2</source>
        <translation>The server %1 asks for a login to give
%2</translation>
    </message>
    <message>
        <source>Пользователь</source>
        <translation>User</translation>
    </message>
    <message>
        <source>Пароль</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Помнить до конца сеанса (только в памяти)</source>
        <translation>Remember until Velodrop ends (in memory only)</translation>
    </message>
    <message>
        <source>&amp;Пользователь:</source>
        <translation>&amp;User:</translation>
    </message>
    <message>
        <source>П&amp;ароль:</source>
        <translation>&amp;Password:</translation>
    </message>
</context>
<context>
    <name>TCertificateF</name>
    <message>
        <source>Сертификат сервера — Velodrop</source>
        <translation>Server certificate — Velodrop</translation>
    </message>
    <message>
        <source>Сервер:</source>
        <translation>Server:</translation>
    </message>
    <message>
        <source>Проблема:</source>
        <translation>Problem:</translation>
    </message>
    <message>
        <source>Выдан:</source>
        <translation>Issued to:</translation>
    </message>
    <message>
        <source>Кем:</source>
        <translation>Issued by:</translation>
    </message>
    <message>
        <source>Действует до:</source>
        <translation>Valid until:</translation>
    </message>
    <message>
        <source>Отпечаток SHA-256:</source>
        <translation>SHA-256 fingerprint:</translation>
    </message>
    <message>
        <source>Проверить сертификат не удалось. Сравните отпечаток с тем, что даёт владелец сервера. Принятый сертификат годится только для %1 и только до конца сеанса.</source>
        <translation>The certificate could not be verified. Compare the fingerprint with the one the server's owner gives. A certificate you trust holds for %1 only, until Velodrop ends.</translation>
    </message>
    <message>
        <source>Доверять этому сертификату</source>
        <translation>Trust this certificate</translation>
    </message>
</context>
<context>
    <name>TReason</name>
    <message>
        <source>%1, порт %2</source>
        <translation>%1 port %2</translation>
    </message>
    <message>
        <source>соединение отвергнуто</source>
        <translation>Connection refused</translation>
    </message>
    <message>
        <source>нет пути к узлу</source>
        <translation>No route to host</translation>
    </message>
    <message>
        <source>сеть недоступна</source>
        <translation>Network is unreachable</translation>
    </message>
    <message>
        <source>время ожидания соединения истекло</source>
        <translation>Connection timed out</translation>
    </message>
    <message>
        <source>соединение сброшено сервером</source>
        <translation>Connection reset by peer</translation>
    </message>
    <message>
        <source>сертификат выдан центром, которого система не знает</source>
        <translation>the certificate is signed by an authority the system does not know</translation>
    </message>
    <message>
        <source>сертификат выдан для другого имени</source>
        <translation>the certificate is for another name</translation>
    </message>
    <message>
        <source>срок действия сертификата истёк или ещё не начался</source>
        <translation>the certificate has expired or is not valid yet</translation>
    </message>
    <message>
        <source>сертификат отозван</source>
        <translation>the certificate has been revoked</translation>
    </message>
    <message>
        <source>защищённое соединение не установлено</source>
        <translation>no secure connection could be made</translation>
    </message>
    <message>
        <source>Не удалось подключиться к прокси-серверу %1</source>
        <translation>Failed to connect to the proxy %1</translation>
    </message>
    <message>
        <source>Не удалось подключиться к %1</source>
        <translation>Failed to connect to %1</translation>
    </message>
    <message>
        <source>Прокси-сервер %1 не найден</source>
        <translation>Could not resolve the proxy %1</translation>
    </message>
    <message>
        <source>Узел %1 не найден</source>
        <translation>Could not resolve host: %1</translation>
    </message>
    <message>
        <source>Нет данных от %1</source>
        <translation>Timed out waiting for data from %1</translation>
    </message>
    <message>
        <source>Соединение с %1 прервано, или его ответ испорчен</source>
        <translation>The connection to %1 was cut, or its answer is broken</translation>
    </message>
    <message>
        <source>Неверный адрес</source>
        <translation>URL using bad or illegal format</translation>
    </message>
    <message>
        <source>Контрольная сумма файла не та, что должна быть; он будет загружен заново</source>
        <translation>the file's digest is not the one it should have; it is fetched whole again</translation>
    </message>
</context>
</TS>
