#!/usr/bin/env node
// Writes the URL parser's differential table: each input with the href and host that
// Node's built-in WHATWG URL gives it, or null where it fails. Run once after changing the
// inputs: node scripts/url-cases.mjs > desktop/src/links/url_cases.json
const inputs = [
  "http://example.com", "HTTPS://Example.COM/Path", "http://example.com:80/", "https://example.com:443/x",
  "http://example.com:8080", "https://example.com:0443/", "http://example.com:65535", "http://example.com:65536",
  "http://example.com:/", "http://example.com:8a", "http://a/b/c/./../../g", "http://a/b/c/.", "http://a/b/c/..",
  "http://a/%2e/b/%2E%2e/c", "http://a/b/.%2e/c", "http://a/ b?c d#e f", "http://a/\"<>`{}?'\"<>#`",
  "http://a/\u00e9?\u00e9#\u00e9", "http://a/%zz%41", "http://a?x#y", "http://a#", "http://a?", "http://a/?#",
  "http://192.168.0.1/", "http://0x7f.1/", "http://0177.0.0.1/", "http://2130706433/", "http://127.1/",
  "http://1.2.3.4.5/", "http://256.0.0.1/", "http://1.2.3.256/", "http://1.2.3.4./", "http://0x100000000/",
  "http://4294967295/", "http://09.1.1.1/", "http://1.0x/", "http://foo.09/", "http://foo.0x4/",
  "http://[::1]/", "http://[0:0:0:0:0:0:0:1]:8080/", "http://[2001:db8::1:0:0:1]/", "http://[2001:0db8:0:0:1:0:0:1]/",
  "http://[::ffff:192.168.0.1]/", "http://[1:2:3:4:5:6:7:8]/", "http://[1::2::3]/", "http://[1:2:3:4:5:6:7:8:9]/",
  "http://[::1.2.3.4.5]/", "http://[::1", "http://[g::1]/", "http://[1:0:0:2:0:0:0:3]/",
  "http://B\u00fccher.example/", "http://xn--bcher-kva.example/", "http://\u4f8b\u3048.\u30c6\u30b9\u30c8/",
  "http://EXAMPLE.\u0441\u0430\u0439\u0442/", "http://xn--a.example/", "http://a\u00adb.example/", "http://faß.de/",
  "http://%41.com/", "http://%zz.com/", "http://a%20b/", "http://a<b/", "http://a^b/", "http://ex%2Eample.com/",
  "http://user@example.com/", "http://user:pass@example.com/", "http://:pass@example.com/", "http://a@b@c/",
  "http://@example.com/", "http://example.com@/", "http:example.com/", "http:\\\\example.com\\a\\b",
  "http:///example.com/", "https:example.com", "http://", "http:///", "http://?q", "http://#f",
  "ftp://example.com:21/", "ws://example.com:80/chat", "wss://example.com:443", "tauri://localhost/index.html",
  "quillet://localhost:1234/x?y#z", "mailto:someone@example.com", "javascript:alert(1)", "data:text/plain,hi",
  "foo://host/a/../b", "foo://", "foo:///path", "foo://a b/", "1http://a/", "ht tp://a/", "http://a.b.c.",
  "http://-a-.com/", "http://ab--cd.com/", "http://a.b/c%2fd", "http://a/c:d", "http://a/%",
  " http://a/ ", "http://a/\tb\nc", "HTTP://WWW.EXAMPLE.COM/A?B#C", "http://example.com/path with space",
  "http://\u00e4.com/\u00e4?\u00e4#\u00e4", "http://example.com/~user/_x-y.z", "http://example.com/@:;=",
];
const cases = inputs.map((input) => {
  try {
    const url = new URL(input);
    return { input, href: url.href, host: url.hostname, username: url.username, password: url.password };
  } catch {
    return { input, href: null };
  }
});
process.stdout.write(JSON.stringify(cases, null, 1) + "\n");
