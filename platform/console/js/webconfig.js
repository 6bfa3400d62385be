// A web server's configuration document (WebServerConfig XML) as a small
// model, and the documents the console posts to change it. Posting a
// VirtualHost adds or updates the host of that name; Remove="True" removes
// it; a Listen element sets the default listener.

export function parseConfig(xmlText) {
  const doc = new DOMParser().parseFromString(xmlText, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) {
    throw new Error("the controller sent a configuration that is not well-formed XML");
  }
  const listen = doc.querySelector("GlobalDirectives > Ports > Listen, GlobalDirectives Listen");
  const listener = listen
    ? { enabled: (listen.getAttribute("Enabled") || "").toLowerCase() !== "false",
        port: Number((listen.textContent || "").trim()) }
    : null;
  const hosts = [];
  for (const vh of doc.getElementsByTagName("VirtualHost")) {
    const ssl = vh.getElementsByTagName("SSL")[0];
    const cert = ssl && ssl.getElementsByTagName("Certificate")[0];
    const key = ssl && ssl.getElementsByTagName("CertificateKey")[0];
    hosts.push({
      name: vh.getAttribute("HostName") || "",
      ip: vh.getAttribute("HostIP") || "",
      port: Number(vh.getAttribute("HostPort") || 0),
      ssl: !!ssl && (ssl.getAttribute("Enabled") || "").toLowerCase() === "true",
      cert: cert ? cert.getAttribute("Path") || "" : "",
      key: key ? key.getAttribute("Path") || "" : "",
    });
  }
  return { listener, hosts };
}

function attr(value) {
  return String(value)
    .replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;").replace(/'/g, "&apos;")
    .replace(/\t/g, "&#9;").replace(/\n/g, "&#10;").replace(/\r/g, "&#13;");
}

function wrap(inner) {
  return '<?xml version="1.0" encoding="utf-8"?>\n<WebServerConfig>\n' + inner + "</WebServerConfig>\n";
}

export function hostDocument(host) {
  let xml = '<VirtualHost HostIP="' + attr(host.ip) + '" HostPort="' + attr(host.port) +
    '" HostName="' + attr(host.name) + '">\n<SSL Enabled="' + (host.ssl ? "true" : "false") + '">\n';
  if (host.ssl) {
    xml += '<Certificate Path="' + attr(host.cert) + '"/>\n<CertificateKey Path="' + attr(host.key) + '"/>\n';
  }
  return wrap(xml + "</SSL>\n</VirtualHost>\n");
}

export function removeHostDocument(name) {
  return wrap('<VirtualHost HostName="' + attr(name) + '" Remove="True"/>\n');
}

export function listenerDocument(port, enabled) {
  return wrap("<GlobalDirectives>\n<Ports>\n<Listen Enabled=\"" + (enabled ? "true" : "false") +
    '">' + attr(port) + "</Listen>\n</Ports>\n</GlobalDirectives>\n");
}

// Checks a host form against the configuration it joins; returns
// { field: message } for every problem (empty when the host can be posted).
export function checkHost(host, config, editing) {
  const problems = {};
  if (!host.name.trim()) problems.name = "a host name is needed";
  if (!Number.isInteger(host.port) || host.port < 1 || host.port > 65535) {
    problems.port = "the port must be a number from 1 to 65535";
  }
  if (host.ssl && !host.cert) problems.cert = "SSL needs a certificate path";
  if (host.ssl && !host.key) problems.key = "SSL needs a key path";
  const clash = config.hosts.find((h) => h.port === host.port && h.name !== host.name);
  if (!problems.port && clash) problems.port = "port " + host.port + " is used by host " + clash.name;
  const exists = config.hosts.some((h) => h.name === host.name);
  if (!editing && exists) problems.name = "a host of this name exists; edit it instead";
  return problems;
}

export function checkListener(port) {
  if (!Number.isInteger(port) || port < 1 || port > 65535) {
    return { port: "the port must be a number from 1 to 65535" };
  }
  return {};
}

// ---- the document a change will give --------------------------------------

function serialize(node) {
  let open = "<" + node.tagName;
  for (const a of node.attributes) open += " " + a.name + '="' + attr(a.value) + '"';
  const elements = Array.from(node.children);
  if (elements.length) {
    return open + ">\n" + elements.map(serialize).join("") + "</" + node.tagName + ">\n";
  }
  const text = node.textContent;
  if (!node.childNodes.length) return open + "/>\n";
  if (!text.trim()) return open + ">\n</" + node.tagName + ">\n";
  return open + ">" + text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;") +
    "</" + node.tagName + ">\n";
}

function parsed(xmlText) {
  const doc = new DOMParser().parseFromString(xmlText, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) {
    throw new Error("the configuration is not well-formed XML");
  }
  return doc;
}

// The document in the one layout the controller writes (an element a line),
// so that two documents compare line by line.
export function canonical(xmlText) {
  return '<?xml version="1.0" encoding="utf-8"?>\n' + serialize(parsed(xmlText).documentElement);
}

function hostByName(doc, name) {
  return Array.from(doc.getElementsByTagName("VirtualHost")).find((vh) => vh.getAttribute("HostName") === name);
}

// The configuration document after the controller applies change to
// current, in canonical layout. change: { host } (added, or updated in its
// place), { remove: name }, or { listener: { port, enabled } }.
export function afterChange(current, change) {
  const doc = parsed(current);
  const root = doc.documentElement;
  if (change.host) {
    const incoming = doc.importNode(parsed(hostDocument(change.host)).getElementsByTagName("VirtualHost")[0], true);
    const old = hostByName(doc, change.host.name);
    if (old) root.replaceChild(incoming, old);
    else root.appendChild(incoming);
  } else if (change.remove !== undefined) {
    const old = hostByName(doc, change.remove);
    if (old) root.removeChild(old);
  } else if (change.listener) {
    const listen = doc.querySelector("GlobalDirectives Listen");
    if (listen) {
      listen.setAttribute("Enabled", change.listener.enabled ? "true" : "false");
      listen.textContent = String(change.listener.port);
    }
  }
  return '<?xml version="1.0" encoding="utf-8"?>\n' + serialize(root);
}
