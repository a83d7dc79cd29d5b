import '../full/full.css';
import { start } from '../full/main.js';

start();
