// Stands in for the installer's page until its build replaces this folder:
// it asks the native side for the product description and shows it, and
// clicks two links that open in a new window (one to the web, one to mail),
// which the window hands to the system instead of following them, and shows
// an alert, which the window shows as its own message box.
const root = document.getElementById("root");
const bar = document.createElement("div");
bar.className = "bar";
document.body.prepend(bar);
const title = document.createElement("h1");
const line = document.createElement("p");
root.append(title, line);
const mode = new URLSearchParams(location.search).get("mode");
const links = document.createElement("p");
links.innerHTML = '<a id="web" href="https://example.org/notizie" target="_blank"><b id="inside">notizie</b></a> ' +
  '<a id="mail" href="mailto:info@example.org" target="_blank">scrivi</a>';
root.append(links);
const address = location.href;
window.__TAVRO__.invoke("get_theme", {}).then(
  (theme) => {
    document.getElementById("inside").click();
    document.getElementById("mail").click();
    alert("Benvenuto in " + theme.productName);
    if (location.href !== address) throw new Error("the page left " + address);
    title.textContent = theme.productName;
    line.textContent = (mode === "uninstall" ? "Disinstallazione" : theme.productTagline) + " · v" + theme.version;
    document.title = "Quenmar Installer: " + theme.productName;
    document.body.dataset.state = "ready";
  }).catch(
  (error) => {
    title.textContent = "Quenmar Installer";
    line.textContent = String(error);
    line.className = "error";
    document.title = "Quenmar Installer: error";
    document.body.dataset.state = "error";
  });
