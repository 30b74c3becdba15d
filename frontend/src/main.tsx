import "./theme/theme.css";
import { TRANSPORT } from "#build-gateways";
import { start } from "./startup";

start({ transport: TRANSPORT, document, search: window.location.search });
