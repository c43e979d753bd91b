// The least a program on Qt Core and libcurl does before its first request: the libraries
// loaded, an application object made and libcurl set up (with OpenSSL), then the end. Any tool
// built on these two libraries starts no faster; the bench's start-up rows stand beside it.
#include <QCoreApplication>
#include <curl/curl.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 1;
    curl_global_cleanup();
    return 0;
}
