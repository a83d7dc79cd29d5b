import '../shared/controls.css';
import '../float/float.css';
import { start } from '../float/main.js';

start();
