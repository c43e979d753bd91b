/*
 * Passes one proxy setting to the WinINet calls as a list of three per-connection options, through
 * a session handle that is opened and closed within the call.
 */
#include "ProxySettings.h"

#include "wininet.h"

void TProxySettings::ApplyProxy(const QString& AgentName, const QString& ProxyServer) {
    INTERNET_PER_CONN_OPTION options[3];
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[0].dwValue = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    // A null string is replaced by an empty one, so having no proxy reaches the option as empty
    // text.
    options[1].pszValue = ProxyServer.isNull() ? QStringLiteral("") : ProxyServer;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[2].pszValue = QStringLiteral("<Download>");
    INTERNET_PER_CONN_OPTION_LIST list;
    list.dwSize = 20;
    list.dwOptionCount = 3;
    // The list only points at the local array, so both must live until InternetSetOption has read
    // them.
    list.pOptions = options;

    HINTERNET handle = InternetOpen(AgentName.isNull() ? QStringLiteral("") : AgentName,
                                    INTERNET_OPEN_TYPE_DIRECT, QString(), QString(), 0);
    InternetSetOption(handle, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, list.dwSize);
    InternetSetOption(handle, INTERNET_OPTION_REFRESH, nullptr, 0);
    InternetCloseHandle(handle);
}
