import { createRoot } from "react-dom/client";
import "./index.css";
import { AppRoot } from "./app/AppRoot";
import { startPage } from "./app/pageMemory";
import { showRestartNotice } from "./app/restartNotice";

const restarted = showRestartNotice();
createRoot(document.getElementById("root")!).render(<AppRoot startPage={startPage(restarted)} />);
