// Hands downloads to Velodrop through its native messaging host: a download the browser
// starts is cancelled and sent on, and a link's context menu has "Download with Velodrop".
"use strict";

const api = typeof browser !== "undefined" ? browser : chrome;
const HOST = "org.velodrop.velodrop_host";

// The cookies of the download's own address, for that address only.
async function cookiesFor(url) {
  try {
    const cookies = await api.cookies.getAll({ url });
    return cookies.map((c) => c.name + "=" + c.value).join("; ");
  } catch (e) {
    return "";
  }
}

async function send(url, referrer, filename, ask) {
  if (!/^(https?|ftps?):/i.test(url)) return false; // blob:, data: and file: stay the browser's
  const message = { type: "add", url, referrer: referrer || "", cookies: await cookiesFor(url),
                    userAgent: navigator.userAgent, filename: filename || "", ask: !!ask };
  return new Promise((resolve) => {
    api.runtime.sendNativeMessage(HOST, message, (answer) => {
      resolve(!api.runtime.lastError && answer && answer.ok === true);
    });
  });
}

api.downloads.onCreated.addListener(async (item) => {
  const url = item.finalUrl || item.url;
  if (!/^(https?|ftps?):/i.test(url)) return;
  // The browser's own download goes only once Velodrop has taken it.
  if (await send(url, item.referrer, (item.filename || "").split(/[\\/]/).pop())) {
    api.downloads.cancel(item.id, () => api.downloads.erase({ id: item.id }));
  }
});

api.contextMenus.create({ id: "velodrop", title: "Download with Velodrop", contexts: ["link"] });
api.contextMenus.create({ id: "velodrop-ask", title: "Download with Velodrop to...",
                          contexts: ["link"] });
api.contextMenus.onClicked.addListener((info, tab) => {
  if (info.menuItemId === "velodrop" || info.menuItemId === "velodrop-ask")
    send(info.linkUrl, tab ? tab.url : "", "", info.menuItemId === "velodrop-ask");
});
