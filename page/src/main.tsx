import "./styles.css";
import { mountPage } from "./mount";

mountPage();
