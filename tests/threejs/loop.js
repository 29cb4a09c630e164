// Plays glTF files' first animation with three.js in headless Chromium, as a
// web page plays it: GLTFLoader reads the file, an AnimationMixer plays the
// clip in three.js's default loop mode (LoopRepeat, for ever), and its clock
// is stepped by DT seconds for SECONDS (mixer.update(DT), no wall clock). No
// picture is drawn: the mixer needs no WebGL.
//
// Prints, per file, one line "file FILE clip NAME duration D nodes N", then
// one line per step (time j x DT, j from 0) with the pose of every node of the
// scene's roots in order: "pose px py pz qx qy qz qw px py ...". Exit code 0
// when every file played, 1 otherwise (the reason on standard error).
//
// The page and its scripts come from a made-up origin whose every request is
// answered here from this folder's node_modules and the files named: nothing
// goes to the network.
//
// usage: node loop.js DT SECONDS FILE...
'use strict';
const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const ORIGIN = 'http://ostrel-loop.invalid';
const THREE = path.join(__dirname, 'node_modules', 'three');

const PAGE = `<!doctype html><html><head><link rel="icon" href="data:,">
<script type="importmap">{"imports": {"three": "/three/build/three.module.js",
  "three/addons/": "/three/examples/jsm/"}}</script>
<script type="module">
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
window.play = async (url, dt, seconds) => {
  const gltf = await new GLTFLoader().loadAsync(url);
  const clip = gltf.animations[0];
  const nodes = gltf.scene.children;
  const out = [];
  const pose = () => {
    const line = ['pose'];
    for (const node of nodes)
      line.push(...node.position.toArray(), ...node.quaternion.toArray());
    out.push(line.join(' '));
  };
  const mixer = clip ? new THREE.AnimationMixer(gltf.scene) : null;
  if (mixer) {
    mixer.clipAction(clip).play();
    mixer.update(0);
  }
  const steps = Math.round(seconds / dt);
  for (let j = 0; j <= steps; ++j) {
    pose();
    if (mixer) mixer.update(dt);
  }
  return {clip: clip ? clip.name : '', duration: clip ? clip.duration : 0, nodes: nodes.length, out};
};
</script></head><body></body></html>`;

function contentType(file) {
  if (file.endsWith('.js')) return 'text/javascript';
  if (file.endsWith('.html')) return 'text/html';
  return 'application/octet-stream';
}

(async () => {
  const [dt, seconds, ...files] = process.argv.slice(2);
  if (!(Number(dt) > 0) || !(Number(seconds) > 0) || files.length === 0) {
    console.error('usage: node loop.js DT SECONDS FILE...');
    process.exit(2);
  }
  const executable = fs.existsSync('/usr/lib/chromium/chromium') ? '/usr/lib/chromium/chromium'
                                                                  : '/usr/bin/chromium';
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || executable,
    headless: true,
    // A machine busy with other tests may take a while to start it.
    timeout: 120000,
    protocolTimeout: 120000,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check'],
  });
  let code = 0;
  try {
    const page = await browser.newPage();
    page.on('console', (message) => {
      if (message.type() === 'error') console.error(`page: ${message.text()}`);
    });
    page.on('pageerror', (error) => console.error(`page: ${error}`));
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      const url = new URL(request.url());
      let file = null;
      if (url.origin === ORIGIN && url.pathname === '/') {
        request.respond({status: 200, contentType: 'text/html', body: PAGE});
        return;
      }
      if (url.origin === ORIGIN && url.pathname.startsWith('/three/'))
        file = path.join(THREE, decodeURIComponent(url.pathname.slice('/three/'.length)));
      else if (url.origin === ORIGIN && url.pathname.startsWith('/file/'))
        file = files[Number(url.pathname.slice('/file/'.length))];
      if (file && fs.existsSync(file)) {
        request.respond({status: 200, contentType: contentType(file), body: fs.readFileSync(file)});
      } else {
        console.error(`refused: ${request.url()}`);
        request.abort();
      }
    });
    await page.goto(ORIGIN + '/');
    await page.waitForFunction(() => typeof window.play === 'function');
    for (let i = 0; i < files.length; ++i) {
      const result = await page.evaluate(
          (url, step, length) => window.play(url, step, length), `${ORIGIN}/file/${i}`,
          Number(dt), Number(seconds));
      console.log(`file ${files[i]} clip ${result.clip || '-'} duration ${result.duration} ` +
                  `nodes ${result.nodes}`);
      for (const line of result.out) console.log(line);
    }
  } catch (error) {
    console.error(`${error}`);
    code = 1;
  } finally {
    await browser.close();
  }
  process.exit(code);
})();
