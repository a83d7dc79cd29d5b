import '../full/full.css';
import '../full/idrels.js';
import '../full/search_activity.js';
import { start } from '../full/main.js';

start();
