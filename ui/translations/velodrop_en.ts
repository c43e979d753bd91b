<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>TAboutF</name>
    <message>
        <location filename="../AboutForm.cpp" line="18"/>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <location filename="../AboutForm.cpp" line="44"/>
        <source>Менеджер закачек, отличающийся высокой скоростью</source>
        <translation>A download manager built for speed</translation>
    </message>
    <message>
        <location filename="../AboutForm.cpp" line="46"/>
        <source>Версия 1.3</source>
        <translation>Version 1.3</translation>
    </message>
    <message>
        <location filename="../AboutForm.cpp" line="47"/>
        <source>Автор программы - команда Velodrop</source>
        <translation>Written by the Velodrop team</translation>
    </message>
    <message>
        <location filename="../AboutForm.cpp" line="48"/>
        <source>ICQ: нет</source>
        <translation>ICQ: none</translation>
    </message>
    <message>
        <location filename="../AboutForm.cpp" line="57"/>
        <source>Команда Velodrop, 2008</source>
        <translation>The Velodrop team, 2008</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="178"/>
        <source>Адрес закачки:</source>
        <translation>Address:</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="180"/>
        <source>Старт</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="182"/>
        <source>Стоп</source>
        <translation>Stop</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="183"/>
        <source>Скорость:</source>
        <translation>Speed:</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="185"/>
        <source>Прошло:</source>
        <translation>Elapsed:</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="187"/>
        <source>Загружено:</source>
        <translation>Received:</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="189"/>
        <source>Осталось:</source>
        <translation>Left:</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="191"/>
        <source>Адрес:</source>
        <translation>URL:</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="192"/>
        <source>Статус:</source>
        <translation>Status:</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="193"/>
        <source>Не начато</source>
        <translation>Not started</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="194"/>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="195"/>
        <source>Просмотр информации о программе</source>
        <translation>About this program</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="196"/>
        <source>Папка закачек</source>
        <translation>Folder</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="197"/>
        <source>Директория сохранения всех скачанных файлов</source>
        <translation>The folder all downloads are saved in</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="210"/>
        <source>Размер:</source>
        <translation>Block:</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="220"/>
        <source>Нет</source>
        <translation>None</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="264"/>
        <source>Статус: </source>
        <translation>Status: </translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="267"/>
        <source>Ошибки: </source>
        <translation>Errors: </translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="277"/>
        <source>Сохраняется в: </source>
        <translation>Saving to: </translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="282"/>
        <source>Скачивание с: </source>
        <translation>Downloading from: </translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="297"/>
        <source>Выберите папку для всех закачек</source>
        <translation>Choose the folder for all downloads</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="418"/>
        <source>Уже скачивается: </source>
        <translation>Already downloading: </translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="421"/>
        <source>Соединение...</source>
        <translation>Connecting...</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="432"/>
        <source>Закачка остановлена</source>
        <translation>Download stopped</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="492"/>
        <source>Закачка завершена...</source>
        <translation>Download complete...</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="494"/>
        <source>Закачка завершена!</source>
        <translation>Download complete!</translation>
    </message>
    <message>
        <location filename="../Downloaddemo_U.cpp" line="495"/>
        <source>Закачка завершена</source>
        <translation>Download complete</translation>
    </message>
</context>
</TS>
