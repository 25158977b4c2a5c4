// Stands in for the installer's page until its build replaces this folder:
// it asks the native side for the product description and shows it.
const root = document.getElementById("root");
const bar = document.createElement("div");
bar.className = "bar";
document.body.prepend(bar);
const title = document.createElement("h1");
const line = document.createElement("p");
root.append(title, line);
const mode = new URLSearchParams(location.search).get("mode");
window.__TAVRO__.invoke("get_theme", {}).then(
  (theme) => {
    title.textContent = theme.productName;
    line.textContent = (mode === "uninstall" ? "Disinstallazione" : theme.productTagline) + " · v" + theme.version;
    document.title = "Quenmar Installer: " + theme.productName;
    document.body.dataset.state = "ready";
  },
  (error) => {
    title.textContent = "Quenmar Installer";
    line.textContent = String(error);
    line.className = "error";
    document.title = "Quenmar Installer: error";
    document.body.dataset.state = "error";
  });
