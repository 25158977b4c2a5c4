import { render } from "preact";
import { App } from "./app";
import { runMotionClock } from "./motion";
import "./styles.css";

render(<App />, document.getElementById("root")!);
runMotionClock();
